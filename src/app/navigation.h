#pragma once
#include "common/url.h"

namespace talvenoro {

class App;

// Allows every navigation except the design service's sign-in page ("/oauth" over https at
// its host), which goes to the default browser instead.
bool filter_navigation(const App& app, const Url& url);

}  // namespace talvenoro
