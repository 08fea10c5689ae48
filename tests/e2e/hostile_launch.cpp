// Runs a program and reports its peak resident memory.
//
//   hostile_launch REPORT PROGRAM [ARGS...]
//
// Standard streams pass through to the program. When it ends, one line
// "peak <bytes>" is written to the file REPORT, and this launcher ends the
// same way the program did (its exit status, or its signal).
//
// The high-water mark that wait4 reports for a child includes the memory its
// parent had when it forked, so a test process that has handled large pages
// would inflate it. This launcher is small and freshly started, so what its
// child reports is the program's own figure.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 3) return 125;
  const pid_t child = fork();
  if (child < 0) return 126;
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the launcher, e.g. on a test timeout
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 126;
  }
  char line[64];
  const int n = std::snprintf(line, sizeof line, "peak %lld\n",
                              static_cast<long long>(usage.ru_maxrss) * 1024);
  FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr || std::fwrite(line, 1, static_cast<size_t>(n), report) != static_cast<size_t>(n) ||
      std::fclose(report) != 0)
    return 126;
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}
