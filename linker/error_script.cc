/*
 * Runs the error-handling script with fork and execv, and reports whether it could start. A
 * close-on-exec pipe carries the outcome. A successful exec closes the child's write end, so the
 * parent's read returns 0 bytes. A failed exec writes errno into the pipe, and the parent reports
 * it. The parent then waits for the child and ignores its exit status.
 */
#include "error_script.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link_options.h"
#include "msg.h"

namespace knit {

namespace {

void report_failure(const std::string& script, int error_number) {
  knit_message("%P: Failed to run error handling script '%s', reason: %s\n", script.c_str(),
               std::strerror(error_number));
}

}  // namespace

bool run_error_handling_script(const std::string& script, const char* kind,
                               const std::string& argument) {
  if (link_options().verbose > 0)
    knit_message("%P: About to run error handling script '%s' with arguments: '%s' '%s'\n",
                 script.c_str(), kind, argument.c_str());
  // A pipe that closes on exec tells the parent whether exec failed.
  int status_pipe[2];
  if (pipe2(status_pipe, O_CLOEXEC) != 0) {
    report_failure(script, errno);
    return false;
  }
  // Flushing before fork keeps buffered output from being written twice, once by each process.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t child = fork();
  if (child < 0) {
    int error_number = errno;
    close(status_pipe[0]);
    close(status_pipe[1]);
    report_failure(script, error_number);
    return false;
  }
  if (child == 0) {
    close(status_pipe[0]);
    std::string kind_word = kind;
    // These are copies so that execv gets the non-const char* pointers it needs.
    std::string argument_word = argument;
    std::string program = script;
    char* argv[] = {program.data(), kind_word.data(), argument_word.data(), nullptr};
    execv(program.c_str(), argv);
    int error_number = errno;
    ssize_t written = write(status_pipe[1], &error_number, sizeof error_number);
    (void)written;
    // _exit skips the atexit handlers and stdio flushing that the child inherited from the parent.
    _exit(127);
  }
  close(status_pipe[1]);
  int error_number = 0;
  ssize_t got;
  do {
    got = read(status_pipe[0], &error_number, sizeof error_number);
  } while (got < 0 && errno == EINTR);
  close(status_pipe[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof error_number)) {
    report_failure(script, error_number);
    return false;
  }
  return true;
}

}  // namespace knit
