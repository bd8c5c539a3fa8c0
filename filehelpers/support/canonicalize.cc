// Canonical names whose directory part exists: the directory is resolved
// through realpath and the last component is kept, so that a symbolic link
// named last is replaced rather than followed.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "filehelpers_support.h"

namespace {

bool is_dot_or_dotdot(const char *base, size_t len) {
  return (len == 1 && base[0] == '.') ||
         (len == 2 && base[0] == '.' && base[1] == '.');
}

}  // namespace

char *canonicalize_filename_mode(const char *name,
                                 enum canonicalize_mode_t mode) {
  if (name == nullptr || mode != CAN_ALL_BUT_LAST) {
    errno = EINVAL;
    return nullptr;
  }
  if (name[0] == '\0') {
    errno = ENOENT;
    return nullptr;
  }
  size_t end = std::strlen(name);
  while (end > 1 && name[end - 1] == '/') --end;
  size_t base_start = end;
  while (base_start > 0 && name[base_start - 1] != '/') --base_start;
  const char *base = name + base_start;
  size_t base_len = end - base_start;
  // "/", "." and ".." name directories that must exist: resolve them whole.
  if (base_len == 0 || (base_len == 1 && base[0] == '/') ||
      is_dot_or_dotdot(base, base_len)) {
    char *whole = strndup(name, end);
    if (whole == nullptr) return nullptr;
    char *resolved = realpath(whole, nullptr);
    int saved = errno;
    std::free(whole);
    errno = saved;
    return resolved;
  }
  char *dir = base_start == 0 ? strdup(".") : strndup(name, base_start);
  if (dir == nullptr) return nullptr;
  char *resolved_dir = realpath(dir, nullptr);
  int saved = errno;
  std::free(dir);
  if (resolved_dir == nullptr) {
    errno = saved;
    return nullptr;
  }
  size_t dir_len = std::strlen(resolved_dir);
  bool needs_slash = resolved_dir[dir_len - 1] != '/';
  size_t total = dir_len + needs_slash + base_len + 1;
  char *result = static_cast<char *>(std::malloc(total));
  if (result == nullptr) {
    std::free(resolved_dir);
    errno = ENOMEM;
    return nullptr;
  }
  std::memcpy(result, resolved_dir, dir_len);
  if (needs_slash) result[dir_len] = '/';
  std::memcpy(result + dir_len + needs_slash, base, base_len);
  result[total - 1] = '\0';
  std::free(resolved_dir);
  return result;
}
