#pragma once
// The one thread that forks every child, and the plan a child follows between fork and exec.
#include <sys/resource.h>
#include <sys/types.h>

#include <utility>
#include <vector>

namespace talvenoro {

// Everything a child needs, made before the fork: between fork and exec the child makes
// system calls only (the parent may have other threads holding locks it would need).
struct ChildPlan {
  int stdio[3] = {-1, -1, -1};  // what each standard stream becomes; -1 keeps the parent's
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  std::vector<const char*> candidates;  // paths to execute, tried in order
  bool new_process_group = false;
  bool ends_with_parent = true;
  bool limit_file_size = false;
  rlim_t file_size = 0;
  int max_fd = 0;      // the highest descriptor to close when close_range is missing
  pid_t parent = 0;
  int report = -1;     // close-on-exec: a failure's errno goes here, success closes it
};

// Forks on the fork thread, which lasts until the process does; the child sets itself up as
// the plan says and executes its program. Gives the child's pid, or an errno.
std::pair<pid_t, int> fork_child(const ChildPlan& plan);

}  // namespace talvenoro
