#pragma once
// Which program does each outside job. On macOS the system's own programs; here their
// nearest Linux equivalents; in tests, recording stand-ins.
#include <string>
#include <vector>

namespace talvenoro {

struct ProgramTable {
  std::string bash;
  std::string kill;
  std::string curl;
  std::string tar;
  // Prints the system's product version; empty where the system has none (reads as 0).
  std::vector<std::string> product_version;
  // Shows a file in the file manager; the path is appended.
  std::vector<std::string> reveal;
  // Opens a file with the assistant's desktop application; the file is appended.
  std::vector<std::string> open_with_assistant;
  // Opens a URL in the default browser: a bare name looked up on PATH; the URL is appended.
  std::string open_url;
  // The reveal program opens folders rather than selecting files: it gets the containing
  // folder instead of the path.
  bool reveal_opens_folder = false;
};

// The table for the platform this program was built for.
ProgramTable platform_programs();

}  // namespace talvenoro
