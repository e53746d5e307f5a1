#pragma once
// Starting programs. No shell is ever involved: a program is an absolute path (or, for the
// one URL opener, a bare name looked up on PATH) and a list of arguments.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/environment.h"
#include "common/result.h"
#include "common/unique_fd.h"

namespace talvenoro {

enum class Stdio { Null, Inherit, Pipe };

struct SpawnOptions {
  std::string program;
  std::vector<std::string> args;
  // What the child's environment starts from (and where a bare name's PATH comes from),
  // borrowed for the call; null: this process's own, for tools and tests.
  const Environment* inherit = nullptr;
  // Added to (or replacing in) that environment.
  std::vector<std::pair<std::string, std::string>> env;
  Stdio in = Stdio::Inherit;
  Stdio out = Stdio::Inherit;
  Stdio err = Stdio::Inherit;
  // Look a bare program name up on PATH instead of taking it as a path.
  bool search_path = false;
  // Start the child as the leader of a new process group.
  bool new_process_group = false;
  // The child is sent SIGTERM when this program ends, however it ends (even by SIGKILL).
  // Off only for hand-offs to the desktop, whose browser or file manager is the user's.
  bool ends_with_parent = true;
  // The largest file the child may write; a write beyond it fails (with SIGXFSZ ignored,
  // as an error the child reports rather than a signal that dumps core).
  std::optional<uint64_t> max_file_size;
};

struct ExitStatus {
  int raw = 0;
  bool success() const;
  // The exit code when the child exited normally.
  std::optional<int> code() const;
  // The signal that ended it, if one did.
  std::optional<int> signal() const;
};

// A started program. Owns the parent's ends of its pipes; reap it with wait().
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  int stdin_fd() const { return in_.get(); }
  int stdout_fd() const { return out_.get(); }
  int stderr_fd() const { return err_.get(); }
  void close_stdin() { in_.reset(); }
  void close_stdout() { out_.reset(); }
  void close_stderr() { err_.reset(); }

  // Blocks until the child ends.
  Result<ExitStatus> wait();
  // The status when the child has ended, none while it runs.
  Result<std::optional<ExitStatus>> try_wait();

 private:
  friend // Starts the program with descriptors 0 to 2 only. Every child is forked by one thread
// that lasts as long as the process, so a child's tie to the program never ends early
// with the thread that asked for it.
Result<Child> spawn_process(const SpawnOptions& options);
  pid_t pid_ = -1;
  unique_fd in_, out_, err_;
  bool reaped_ = false;
};

// Starts the program with descriptors 0 to 2 only. Every child is forked by one thread
// that lasts as long as the process, so a child's tie to the program never ends early
// with the thread that asked for it.
Result<Child> spawn_process(const SpawnOptions& options);

struct ProcessOutput {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs a program to its end with the given standard input, capturing output and error.
// The options' stdio fields are ignored: all three are pipes.
Result<ProcessOutput> process_output(SpawnOptions options, std::string_view input = {});

// Sends a signal to a process id.
Status send_signal(pid_t pid, int sig);

// Reads an fd to its end.
Result<std::string> read_all(int fd);

// Writes all bytes, retrying short writes and EINTR.
Status write_all(int fd, std::string_view bytes);

}  // namespace talvenoro
