#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace talvenoro {

class App;

// Every download lands directly in the Downloads folder (when there is one).
void handle_download_requested(const std::optional<std::filesystem::path>& downloads,
                               shell::DownloadRequested& event);

// The notice for a finished download: "Saved to Downloads: <name>" or "The download did not finish".
std::string download_notice(const shell::DownloadFinished& event);

// Tells the page in the web view that downloaded how the download ended.
void handle_download_finished(const App& app, const std::string& webview,
                              const shell::DownloadFinished& event);

}  // namespace talvenoro
