#pragma once
#include <string>

#include "common/url.h"

namespace talvenoro {

class App;

// Allows every navigation except the design service's sign-in page ("/oauth" over https at
// its host), which goes to the default browser instead.
bool filter_navigation(const App& app, const Url& url);

// Starts the URL opener on the text and returns at once; a failure is dropped.
void open_in_browser(const App& app, const std::string& url);

}  // namespace talvenoro
