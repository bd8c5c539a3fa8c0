// Signal handlers. They only set flags and write with write(2); the event
// loop's periodic check turns the flags into work on the main thread.
#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "launcher.h"

volatile sig_atomic_t interrupt_pending;
volatile sig_atomic_t awaiting_eos;
volatile sig_atomic_t play_requested;
volatile sig_atomic_t stop_requested;
static volatile sig_atomic_t interrupts_caught;

// GLib's switch that makes a stack trace wait for a debugger; not in its headers.
extern "C" volatile gboolean glib_on_error_halt;

static void write_text(const char *text) {
  ssize_t unused = write(STDOUT_FILENO, text, strlen(text));
  (void)unused;
}

// Formats a number in the given base into buf (async-signal-safe).
static const char *format_number(char *buf, size_t size, unsigned long long value, unsigned base, bool negative) {
  char *p = buf + size - 1;
  *p = '\0';
  do {
    *--p = "0123456789abcdef"[value % base];
    value /= base;
  } while (value && p > buf + 3);
  if (base == 16) {
    *--p = 'x';
    *--p = '0';
  }
  if (negative) *--p = '-';
  return p;
}

static void write_int_line(const char *label, int value) {
  char buf[32];
  write_text(label);
  write_text(format_number(buf, sizeof buf, (unsigned long long)(value < 0 ? -(long long)value : value), 10, value < 0));
  write_text("\n");
}

static void restore_default(int signum) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signum, &action, NULL);
}

// With --eos-on-shutdown the first interrupt forces end of stream and the
// second, during that wait, still stops the pipeline; the next one ends the
// process. Without it the second interrupt ends the process.
static void sigint_handler(int) {
  int saved_errno = errno;
  if (!opt_quiet) write_text("Caught interrupt -- ");
  interrupts_caught = interrupts_caught + 1;
  interrupt_pending = 1;
  awaiting_eos = 0;
  if (!(opt_eos_on_shutdown && interrupts_caught == 1)) restore_default(SIGINT);
  errno = saved_errno;
}

static void sigusr_handler(int signum) {
  int saved_errno = errno;
  if (signum == SIGUSR1) {
    if (!opt_quiet) write_text("Caught SIGUSR1 - Play request.\n");
    play_requested = 1;
  } else {
    if (!opt_quiet) write_text("Caught SIGUSR2 - Stop request.\n");
    stop_requested = 1;
  }
  errno = saved_errno;
}

static void fault_handler(int signum, siginfo_t *info, void *) {
  restore_default(SIGSEGV);
  restore_default(SIGQUIT);
  char buf[32];
  if (signum == SIGSEGV) {
    write_text("Caught SIGSEGV accessing address ");
    write_text(format_number(buf, sizeof buf, (unsigned long long)(uintptr_t)info->si_addr, 16, false));
    write_text("\n");
  } else if (signum == SIGQUIT) {
    if (!opt_quiet) write_text("Caught SIGQUIT\n");
  } else {
    write_int_line("signo:  ", signum);
    write_int_line("errno:  ", info->si_errno);
    write_int_line("code:   ", info->si_code);
  }
  // Leave the process for a debugger to attach to.
  glib_on_error_halt = FALSE;
  g_on_error_stack_trace("fmx-launch");
  wait(NULL);
  write_text("Spinning.  Please run 'gdb fmx-launch ");
  write_text(format_number(buf, sizeof buf, (unsigned long long)getpid(), 10, false));
  write_text("' to continue debugging, Ctrl-C to quit, or Ctrl-\\ to dump core.\n");
  for (;;) sleep(1);
}

static void install(int signum, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signum, &action, NULL);
}

void install_signal_handlers(void) {
  if (!opt_no_fault) {
    struct sigaction action = {};
    action.sa_sigaction = fault_handler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, NULL);
    sigaction(SIGQUIT, &action, NULL);
  }
  install(SIGINT, sigint_handler);
  if (!opt_no_sigusr_handler) {
    install(SIGUSR1, sigusr_handler);
    install(SIGUSR2, sigusr_handler);
  }
}
