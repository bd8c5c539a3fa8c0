// Replacing a file through a temporary file in its directory.
//
// Readers see the old contents until the close renames the temporary over
// the destination.  Before the rename the temporary receives, on its open
// descriptor, the destination's times, owner and group, then its ACL and
// mode (owner first, because chown clears the set-id bits), and its
// identity is checked so that a name swapped in meanwhile is never
// renamed over the destination.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filehelpers.h"

namespace {

constexpr int kNoCreation = ~(O_CREAT | O_EXCL);

void free_action_names(const supersede_final_action *action) {
  int saved = errno;
  std::free(action->temp_name);
  std::free(action->dest_name);
  errno = saved;
}

// Deletes the pending temporary and frees the names, keeping errno.
int abandon_temp(const supersede_final_action *action) {
  remove_temporary_file(action->temp_name);
  free_action_names(action);
  return -1;
}

// Opens a temporary file for CANONICAL (which it takes over) and records
// the replacement in ACTION.  The temporary never allows more than the
// destination does, so private contents are never exposed.
int open_temp_for(char *canonical, int flags, mode_t mode,
                  supersede_final_action *action) {
  struct stat dest_st;
  if (stat(canonical, &dest_st) == 0) mode &= dest_st.st_mode & 07777;
  size_t len = std::strlen(canonical);
  char *temp = static_cast<char *>(std::malloc(len + sizeof ".XXXXXX"));
  if (temp == nullptr) {
    std::free(canonical);
    errno = ENOMEM;
    return -1;
  }
  std::memcpy(temp, canonical, len);
  std::memcpy(temp + len, ".XXXXXX", sizeof ".XXXXXX");
  int fd = gen_register_open_temp(temp, 0, flags, mode);
  if (fd < 0) {
    int saved = errno;
    std::free(temp);
    std::free(canonical);
    errno = saved;
    return -1;
  }
  action->temp_name = temp;
  action->dest_name = canonical;
  return fd;
}

int canonicalize_and_open_temp(const char *filename, int flags, mode_t mode,
                               supersede_final_action *action) {
  char *canonical = canonicalize_filename_mode(filename, CAN_ALL_BUT_LAST);
  if (canonical == nullptr) return -1;
  return open_temp_for(canonical, flags, mode, action);
}

bool is_existing_non_regular(const char *name) {
  struct stat st;
  return stat(name, &st) == 0 && !S_ISREG(st.st_mode);
}

int open_supersede_always(const char *filename, int flags, mode_t mode,
                          supersede_final_action *action) {
  if (is_existing_non_regular(filename)) {
    int fd = open(filename, flags, mode);
    if (fd >= 0 || errno != ENOENT) return fd;
  }
  return canonicalize_and_open_temp(filename, flags, mode, action);
}

int open_supersede_if_exists(const char *filename, int flags, mode_t mode,
                             supersede_final_action *action) {
  int fd = open(filename, flags | O_CREAT | O_EXCL, mode);
  if (fd >= 0) return fd;
  char *canonical = canonicalize_filename_mode(filename, CAN_ALL_BUT_LAST);
  if (canonical == nullptr) return -1;
  fd = open(canonical, flags | O_CREAT | O_EXCL, mode);
  if (fd < 0) {
    struct stat st;
    if (stat(canonical, &st) == 0 && S_ISREG(st.st_mode))
      return open_temp_for(canonical, flags, mode, action);
    fd = open(canonical, flags & kNoCreation, mode);
  }
  int saved = errno;
  std::free(canonical);
  errno = saved;
  return fd;
}

int open_supersede_if_missing(const char *filename, int flags, mode_t mode,
                              supersede_final_action *action) {
  int fd = open(filename, flags & kNoCreation, mode);
  if (fd >= 0 || errno != ENOENT) return fd;
  return canonicalize_and_open_temp(filename, flags, mode, action);
}

// Gives the open temporary FD the destination's times, owner, group, ACL
// and mode, and records its identity in TEMP_ST.
int carry_over_attributes(int fd, const supersede_final_action *action,
                          struct stat *temp_st) {
  if (fstat(fd, temp_st) != 0) return -1;
  struct stat dest_st;
  if (stat(action->dest_name, &dest_st) != 0) return 0;
  const struct timespec times[2] = {dest_st.st_atim, dest_st.st_mtim};
  // Times and ownership are kept where the system allows: a user who may
  // not give files away still gets a correct file of their own.
  (void)fdutimens(fd, action->temp_name, times);
  [[maybe_unused]] int chown_status =
      fchown(fd, dest_st.st_uid, dest_st.st_gid);
  if (qcopy_acl(action->dest_name, -1, action->temp_name, fd,
                dest_st.st_mode) < 0) {
    errno = EPERM;
    return -1;
  }
  return 0;
}

// Renames the closed temporary over the destination if it is still the
// file that was written.
int rename_temp_over_dest(const struct stat &written,
                          const supersede_final_action *action) {
  struct stat now;
  if (lstat(action->temp_name, &now) != 0) return abandon_temp(action);
  if (now.st_dev != written.st_dev || now.st_ino != written.st_ino) {
    // Someone else's file sits under the temporary's name: leave it.
    unregister_temporary_file(action->temp_name);
    free_action_names(action);
    errno = ESTALE;
    return -1;
  }
  if (rename(action->temp_name, action->dest_name) != 0)
    return abandon_temp(action);
  unregister_temporary_file(action->temp_name);
  free_action_names(action);
  return 0;
}

int parse_stdio_mode(const char *mode) {
  int access = O_RDONLY;
  int extra = 0;
  for (const char *p = mode;; ++p) {
    switch (*p) {
      case 'r': access = O_RDONLY; continue;
      case 'w': access = O_WRONLY; extra |= O_TRUNC; continue;
      case 'a': access = O_WRONLY; extra |= O_APPEND; continue;
      case '+': access = O_RDWR; continue;
      case 'e': extra |= O_CLOEXEC; continue;
      case 'b':
      case 'x': continue;
      default: return access | extra;
    }
  }
}

}  // namespace

int open_supersede(const char *filename, int flags, mode_t mode,
                   bool supersede_if_exists, bool supersede_if_does_not_exist,
                   struct supersede_final_action *action) {
  action->temp_name = nullptr;
  action->dest_name = nullptr;
  if (supersede_if_exists && supersede_if_does_not_exist)
    return open_supersede_always(filename, flags, mode, action);
  if (supersede_if_exists)
    return open_supersede_if_exists(filename, flags, mode, action);
  if (supersede_if_does_not_exist)
    return open_supersede_if_missing(filename, flags, mode, action);
  return open(filename, flags | O_CREAT, mode);
}

int close_supersede(int fd, const struct supersede_final_action *action) {
  if (fd < 0) {
    free_action_names(action);
    return fd;
  }
  if (action->temp_name == nullptr) return close(fd);
  struct stat written;
  if (carry_over_attributes(fd, action, &written) != 0) {
    int saved = errno;
    close_temp(fd);
    errno = saved;
    return abandon_temp(action);
  }
  if (close_temp(fd) != 0) return abandon_temp(action);
  return rename_temp_over_dest(written, action);
}

FILE *fopen_supersede(const char *filename, const char *mode,
                      bool supersede_if_exists,
                      bool supersede_if_does_not_exist,
                      struct supersede_final_action *action) {
  int fd = open_supersede(filename, parse_stdio_mode(mode), 0666,
                          supersede_if_exists, supersede_if_does_not_exist,
                          action);
  if (fd < 0) return nullptr;
  FILE *stream = fdopen(fd, mode);
  if (stream != nullptr) return stream;
  int saved = errno;
  if (action->temp_name != nullptr) {
    close_temp(fd);
    remove_temporary_file(action->temp_name);
  } else {
    close(fd);
  }
  close_supersede(-1, action);
  errno = saved;
  return nullptr;
}

int fclose_supersede(FILE *stream,
                     const struct supersede_final_action *action) {
  if (stream == nullptr) {
    free_action_names(action);
    return -1;
  }
  bool had_error = ferror(stream) != 0;
  if (action->temp_name == nullptr) {
    int result = fclose(stream);
    if (had_error && result == 0) {
      errno = EIO;
      result = -1;
    }
    return result;
  }
  struct stat written;
  // The buffer is flushed first so that the closing write cannot change
  // the times given to the temporary.
  if (had_error || fflush(stream) != 0 ||
      carry_over_attributes(fileno(stream), action, &written) != 0) {
    int saved = had_error ? EIO : errno;
    fclose_temp(stream);
    errno = saved;
    return abandon_temp(action);
  }
  if (fclose_temp(stream) != 0) return abandon_temp(action);
  return rename_temp_over_dest(written, action);
}

int fwriteerror_supersede(FILE *stream,
                          const struct supersede_final_action *action) {
  return fclose_supersede(stream, action);
}
