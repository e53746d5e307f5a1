#include "app/programs.h"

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
  };
#else
  // Linux has no product version in the macOS sense, so the pack's tools are never used.
  return ProgramTable{
      "/bin/bash",
      "/bin/kill",
      "/usr/bin/curl",
      "/usr/bin/tar",
      {},
      {"/usr/bin/xdg-open"},
      {"/usr/bin/xdg-open"},
      "xdg-open",
  };
#endif
}

}  // namespace talvenoro
