/* Runs a program and reports its peak resident memory:
 *
 *   peak_launch PROGRAM [ARGS...]
 *
 * When the program ends, "peak <bytes>" is written to descriptor 3 and the
 * launcher exits as the program did. The high-water mark that wait4 reports
 * for a child includes what its parent held when it forked, so a large
 * benchmark driver would inflate it; this launcher is small. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 125;
  pid_t child = fork();
  if (child < 0) return 126;
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(3);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 126;
  }
  dprintf(3, "peak %lld\n", (long long)usage.ru_maxrss * 1024);
  close(3);
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}
