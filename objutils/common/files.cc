// Mode strings, temporary names beside a file, and file checks.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "toolsupport.h"
#include "xof.h"

// Writes buf[0] through buf[9] and no terminator, so BUF needs ten characters and the caller adds
// any NUL.
void mode_string(unsigned long mode, char *buf) {
  char type = '-';
  // A mode that is none of these types, a regular file included, keeps '-'.
  if (S_ISDIR(mode)) type = 'd';
  else if (S_ISLNK(mode)) type = 'l';
  else if (S_ISBLK(mode)) type = 'b';
  else if (S_ISCHR(mode)) type = 'c';
  else if (S_ISSOCK(mode)) type = 's';
  else if (S_ISFIFO(mode)) type = 'p';
  buf[0] = type;
  static constexpr unsigned long kBits[9] = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP,
                                             S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
  static constexpr char kLetters[] = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) buf[1 + i] = (mode & kBits[i]) ? kLetters[i] : '-';
  // Positions 3, 6 and 9 hold the owner, group and other execute letters. A set special bit shows
  // lowercase over 'x' and uppercase over '-', so mode 04644 gives "-rwSr--r--".
  auto special = [&](unsigned long bit, int pos, char with_exec, char without_exec) {
    if (mode & bit) buf[pos] = buf[pos] == 'x' ? with_exec : without_exec;
  };
  special(S_ISUID, 3, 's', 'S');
  special(S_ISGID, 6, 's', 'S');
  special(S_ISVTX, 9, 't', 'T');
}

namespace {

std::string template_beside(const char *filename) {
  const char *slash = strrchr(filename, '/');
  // Keeps the directory with its trailing slash, so "a/b.o" gives "a/stXXXXXX" and a bare "b.o"
  // gives "stXXXXXX" in the working directory.
  std::string dir = slash ? std::string(filename, static_cast<size_t>(slash - filename + 1)) : "";
  return dir + "stXXXXXX";
}

}  // namespace

char *make_tempname(const char *filename, int *fd) {
  char *name = xstrdup(template_beside(filename).c_str());
  // mkstemp rewrites the XXXXXX in place, then creates and opens the file. On failure the copied
  // name is freed and *fd is left untouched.
  int descriptor = mkstemp(name);
  if (descriptor < 0) {
    free(name);
    return nullptr;
  }
  *fd = descriptor;
  return name;
}

char *make_tempdir(const char *filename) {
  char *name = xstrdup(template_beside(filename).c_str());
  // mkdtemp also rewrites the name in place, so the returned buffer names the directory it
  // created.
  if (!mkdtemp(name)) {
    free(name);
    return nullptr;
  }
  return name;
}

int64_t get_file_size(const char *name) {
  struct stat st;
  // Each failing branch reports through non_fatal and falls through to -1; only a regular file
  // with a non-negative size returns it.
  if (stat(name, &st) < 0) {
    if (errno == ENOENT)
      non_fatal(_("'%s': No such file"), name);
    else
      non_fatal(_("Warning: could not locate '%s'.  reason: %s"), name, strerror(errno));
  } else if (S_ISDIR(st.st_mode)) {
    non_fatal(_("Warning: '%s' is a directory"), name);
  } else if (!S_ISREG(st.st_mode)) {
    non_fatal(_("Warning: '%s' is not an ordinary file"), name);
  } else if (st.st_size < 0) {
    non_fatal(_("Warning: '%s' has negative size, probably it is too large"), name);
  } else {
    return st.st_size;
  }
  return -1;
}

bool is_valid_archive_path(const char *name) {
  // Absolute names are refused at once; an empty name passes.
  if (name[0] == '/') return false;
  // Walks the slash-separated components and refuses only one that is exactly "..": "x/../y" fails
  // at its second component, while "..x/y" and "a//b" pass.
  for (const char *p = name; *p;) {
    const char *end = strchr(p, '/');
    size_t length = end ? static_cast<size_t>(end - p) : strlen(p);
    if (length == 2 && p[0] == '.' && p[1] == '.') return false;
    if (!end) break;
    p = end + 1;
  }
  return true;
}
