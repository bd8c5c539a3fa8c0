// Registry of temporary files that a fatal signal removes.
//
// The registry is a list of nodes that are never freed: a signal handler
// may walk it at any moment, so a node is only ever published with one
// atomic store of its name and retired with another.  Retired nodes are
// reused by later registrations.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/random.h>
#include <unistd.h>

#include "filehelpers_support.h"

namespace {

struct TempNode {
  std::atomic<char *> name{nullptr};
  std::atomic<int> fd{-1};
  TempNode *next = nullptr;
};

std::atomic<TempNode *> registry_head{nullptr};

constexpr int kFatalSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE,
                                 SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

extern "C" void remove_registered_files(int sig) {
  for (TempNode *node = registry_head.load(); node != nullptr;
       node = node->next) {
    char *name = node->name.load();
    if (name != nullptr) unlink(name);
  }
  // The handler was installed to reset itself: this ends the process with
  // the signal's own status.
  raise(sig);
}

void install_handlers_once() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int sig : kFatalSignals) {
    struct sigaction old_action;
    if (sigaction(sig, nullptr, &old_action) != 0) continue;
    // A signal the program ignores or handles itself is left alone.
    if (old_action.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = remove_registered_files;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(sig, &action, nullptr);
  }
}

void block_fatal_signals(sigset_t *old_mask) {
  sigset_t mask;
  sigemptyset(&mask);
  for (int sig : kFatalSignals) sigaddset(&mask, sig);
  sigprocmask(SIG_BLOCK, &mask, old_mask);
}

bool register_name(const char *file_name, int fd) {
  char *copy = strdup(file_name);
  if (copy == nullptr) return false;
  TempNode *node = registry_head.load();
  while (node != nullptr && node->name.load() != nullptr) node = node->next;
  if (node == nullptr) {
    node = static_cast<TempNode *>(std::malloc(sizeof(TempNode)));
    if (node == nullptr) {
      std::free(copy);
      return false;
    }
    new (node) TempNode;
    node->next = registry_head.load();
    registry_head.store(node);
  }
  node->fd.store(fd);
  node->name.store(copy);
  return true;
}

TempNode *find_by_fd(int fd) {
  for (TempNode *node = registry_head.load(); node != nullptr;
       node = node->next)
    if (node->name.load() != nullptr && node->fd.load() == fd) return node;
  return nullptr;
}

void forget_fd(int fd) {
  if (TempNode *node = find_by_fd(fd)) node->fd.store(-1);
}

// Fills the six X before the suffix with random letters and digits.
void fill_random_letters(char *x) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char random_bytes[6];
  if (getrandom(random_bytes, sizeof random_bytes, 0) !=
      static_cast<ssize_t>(sizeof random_bytes)) {
    // Without the random source, fall back to a value that still differs
    // between calls and processes; the exclusive create settles clashes.
    static unsigned long counter;
    unsigned long v = (static_cast<unsigned long>(getpid()) << 16) ^ ++counter ^
                      reinterpret_cast<unsigned long>(x);
    for (unsigned char &b : random_bytes) b = static_cast<unsigned char>(v >>= 5);
  }
  for (int i = 0; i < 6; ++i) x[i] = kLetters[random_bytes[i] % 62];
}

}  // namespace

int gen_register_open_temp(char *file_name_template, int suffixlen, int flags,
                           mode_t mode) {
  size_t len = std::strlen(file_name_template);
  if (suffixlen < 0 || len < 6 + static_cast<size_t>(suffixlen) ||
      std::memcmp(file_name_template + len - suffixlen - 6, "XXXXXX", 6) != 0) {
    errno = EINVAL;
    return -1;
  }
  char *x = file_name_template + len - suffixlen - 6;
  install_handlers_once();
  sigset_t old_mask;
  block_fatal_signals(&old_mask);
  int fd = -1;
  int saved = EEXIST;
  for (int attempt = 0; attempt < 1000 && saved == EEXIST; ++attempt) {
    fill_random_letters(x);
    fd = open(file_name_template, flags | O_CREAT | O_EXCL, mode);
    saved = fd < 0 ? errno : 0;
  }
  if (fd >= 0 && !register_name(file_name_template, fd)) {
    unlink(file_name_template);
    close(fd);
    fd = -1;
    saved = ENOMEM;
  }
  sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  errno = saved;
  return fd;
}

int close_temp(int fd) {
  forget_fd(fd);
  return close(fd);
}

int fclose_temp(FILE *stream) {
  forget_fd(fileno(stream));
  return fclose(stream);
}

void unregister_temporary_file(const char *file_name) {
  for (TempNode *node = registry_head.load(); node != nullptr;
       node = node->next) {
    char *name = node->name.load();
    if (name != nullptr && std::strcmp(name, file_name) == 0) {
      node->name.store(nullptr);
      node->fd.store(-1);
      std::free(name);
      return;
    }
  }
}

int remove_temporary_file(const char *file_name) {
  int saved = errno;
  int result = unlink(file_name);
  unregister_temporary_file(file_name);
  errno = saved;
  return result;
}
