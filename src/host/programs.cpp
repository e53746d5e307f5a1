#include "host/programs.h"

namespace talvenoro {

ProgramTable platform_programs() {
#ifdef __APPLE__
  return ProgramTable{
      "/bin/bash",
      "/bin/kill",
      "/usr/bin/curl",
      "/usr/bin/tar",
      {"/usr/bin/sw_vers", "-productVersion"},
      {"/usr/bin/open", "-R"},
      {"/usr/bin/open", "-b", "com.anthropic.claudefordesktop"},
      "open",
      false,
  };
#else
  // Linux has no product version in the macOS sense, so the pack's tools are never used.
  // The desktop's opener shows a folder, not a selection: reveal opens the containing folder.
  return ProgramTable{
      "/bin/bash",
      "/bin/kill",
      "/usr/bin/curl",
      "/usr/bin/tar",
      {},
      {"/usr/bin/xdg-open"},
      // Starts the application whose desktop entry has the assistant's identifier; fails
      // when there is none, as there is no Claude desktop application for Linux.
      {"/usr/bin/gtk-launch", "com.anthropic.claudefordesktop"},
      "xdg-open",
      true,
  };
#endif
}

}  // namespace talvenoro
