// measure_child RESULT_FILE PROGRAM [ARGS...]: runs PROGRAM and writes how it ended and its
// peak resident memory into RESULT_FILE: "exit N signal S maxrss KIB". A child's peak
// memory as the kernel counts it includes that of the process it was started from (the
// mark survives exec), so tests that run programs from a large test process measure them
// through this small one.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: measure_child RESULT_FILE PROGRAM [ARGS...]\n");
    return 2;
  }
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  pid_t r;
  do {
    r = wait4(pid, &status, 0, &usage);
  } while (r < 0 && errno == EINTR);
  FILE* out = std::fopen(argv[1], "w");
  if (!out) return 2;
  std::fprintf(out, "exit %d signal %d maxrss %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1,
               WIFSIGNALED(status) ? WTERMSIG(status) : 0, usage.ru_maxrss);
  return std::fclose(out) == 0 ? 0 : 2;
}
