// Starts the program named by its arguments with spawn_process, prints the new child's
// process id on a line of its own, and then waits for its standard input to end, so that a
// test can kill it while the child it started still runs.
#include <unistd.h>

#include <cstdio>

#include "common/process.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: spawn_child <program> [args...]\n");
    return 2;
  }
  talvenoro::SpawnOptions options;
  options.program = argv[1];
  options.args.assign(argv + 2, argv + argc);
  options.in = options.out = options.err = talvenoro::Stdio::Null;
  auto child = talvenoro::spawn_process(options);
  if (!child) {
    std::fprintf(stderr, "%s\n", child.error().c_str());
    return 1;
  }
  std::printf("%d\n", static_cast<int>(child->pid()));
  std::fflush(stdout);
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
  return 0;
}
