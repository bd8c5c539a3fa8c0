/*
 * Gives each test its own uniquely named directory under the system temporary directory and
 * removes the whole tree when the object is destroyed. It also supplies small helpers for tests: a
 * binary whole-file read, a truncating write, and a file's ACL in text form.
 */
#include "scratch_dir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

ScratchDir::ScratchDir() {
  std::string templ =
      (std::filesystem::temp_directory_path() / "filehelpers-XXXXXX").string();
  // A failure throws, so no ScratchDir exists without a directory.
  if (mkdtemp(templ.data()) == nullptr)
    throw std::runtime_error("cannot create a scratch directory");
  path_ = templ;
}

ScratchDir::~ScratchDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::entries() const {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  // Sorted because directory iteration order is unspecified and tests compare against fixed lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_file(const std::string &name) {
  std::ifstream in(name, std::ios::binary);
  // A file that cannot be opened reads as an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string &name, const std::string &contents) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out << contents;
}

std::string acl_text(const std::string &name, acl_type_t type) {
  acl_t acl = acl_get_file(name.c_str(), type);
  if (acl == nullptr) return "(none)";
  char *text = acl_to_text(acl, nullptr);
  std::string result = text;
  // The text from acl_to_text is released with acl_free, like the ACL itself.
  acl_free(text);
  acl_free(acl);
  return result;
}
