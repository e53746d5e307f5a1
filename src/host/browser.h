#pragma once
#include <string>

namespace talvenoro {

class App;

// Starts the URL opener on the text and returns at once; a failure is dropped.
void open_in_browser(const App& app, const std::string& url);

}  // namespace talvenoro
