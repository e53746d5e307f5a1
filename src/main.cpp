#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/run.h"

namespace {

// A program started with a standard stream closed would hand that number to the first file
// it opens; keep 0, 1 and 2 taken.
void ensure_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", O_RDWR);
    if (opened != fd) std::abort();
  }
}

}  // namespace

namespace talvenoro {

void run_app() { _exit(run_app_with(make_platform_shell, platform_programs(), true)); }

}  // namespace talvenoro

int main() {
  ensure_standard_streams();
  // A write to a pipe or socket whose reader is gone fails in the writer, never ends us.
  signal(SIGPIPE, SIG_IGN);
  talvenoro::run_app();
}
