#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/run.h"
#include "common/environment.h"
#include "common/folders.h"
#include "shell/gtk/gtk_shell.h"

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

int main() {
  ensure_standard_streams();
  // A write to a pipe or socket whose reader is gone fails in the writer, never ends us.
  signal(SIGPIPE, SIG_IGN);
  // The environment is read here, once; everything below takes it as a value.
  _exit(talvenoro::run_app_with(talvenoro::shell::gtk::make_gtk_shell, talvenoro::platform_programs(),
                                talvenoro::process_environment(),
                                [](const talvenoro::Folders& folders) { return folders.app_data(); }, true));
}
