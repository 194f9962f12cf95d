/* Runs a command and writes its peak resident memory, in KiB, to a file:
 * the figure of wait4's rusage for a child forked from this small program,
 * not from the benchmark's Python, whose own memory a child forked from it
 * carries into that figure until its exec.
 *
 *   peak_rss OUT COMMAND [ARGUMENT...]
 *
 * Exits with the command's status (128 plus the signal that ended it), 127
 * where it cannot be run. */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: peak_rss OUT COMMAND [ARGUMENT...]\n", stderr);
    return 2;
  }
  pid_t child = fork();
  if (child < 0) return 127;
  if (child == 0) {
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child) return 127;
  FILE* out = fopen(argv[1], "w");
  if (out == NULL || fprintf(out, "%ld\n", usage.ru_maxrss) < 0 || fclose(out) != 0) return 127;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
