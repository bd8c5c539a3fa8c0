// A scratch directory per test, removed with everything in it, and small
// helpers to read and write the files in it.
#ifndef TESTS_FILEHELPERS_SCRATCH_DIR_H
#define TESTS_FILEHELPERS_SCRATCH_DIR_H

#include <sys/acl.h>

#include <string>
#include <vector>

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const {
    return path_ + "/" + name;
  }
  // Names in the directory, sorted, without "." and "..".
  std::vector<std::string> entries() const;

 private:
  std::string path_;
};

std::string read_file(const std::string &name);
void write_file(const std::string &name, const std::string &contents);
// The ACL of NAME in its text form, or "(none)" when it cannot be read.
std::string acl_text(const std::string &name, acl_type_t type = ACL_TYPE_ACCESS);

#endif
