/*
 * Finds and parses linker script files. parse_script_file_searched records every requested name in
 * a process-wide list and reports repeats. It then builds candidate paths from the name as given,
 * the command-line search directories, the script tree's search directories and the script
 * directory, and parses the first one that opens. explicit_script_read scans the same list, so it
 * reflects only scripts requested before it is called. script_directory is worked out once, from
 * the running executable's path.
 */
#include "script_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "link_options.h"
#include "msg.h"
#include "stmt.h"

namespace knit {

namespace {

struct ProcessedScript {
  std::string name;
  ScriptHow how;
};

std::vector<ProcessedScript>& processed_scripts() {
  static std::vector<ProcessedScript> scripts;
  return scripts;
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool readable_file(const std::string& path) {
  bool verbose = link_options().verbose > 0;
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) {
    note_system_error(errno);
    if (verbose) std::printf("cannot find script file %s\n", path.c_str());
    return false;
  }
  std::fclose(file);
  if (verbose) std::printf("opened script file %s\n", path.c_str());
  return true;
}

bool inside_sysroot(const std::string& path) {
  const std::string& sysroot = link_options().sysroot;
  if (sysroot.empty()) return false;
  // realpath resolves links and "..", so a path that reaches the sysroot through a link still
  // counts. The '/' test after the prefix keeps "/sysroot2/x" outside "/sysroot", and the sysroot
  // path itself is not counted as inside.
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return false;
  std::string resolved = real;
  std::free(real);
  return resolved.size() > sysroot.size() && resolved.compare(0, sysroot.size(), sysroot) == 0 &&
         resolved[sysroot.size()] == '/';
}

}  // namespace

std::string& options_default_script() {
  static std::string name;
  return name;
}

const std::string& script_directory() {
  static const std::string directory = [] {
    char program[PATH_MAX];
    // readlink does not add a terminator, so one byte is held back for the NUL written at
    // program[length].
    ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) return std::string();
    program[length] = '\0';
    std::string dir = program;
    dir = dir.substr(0, dir.rfind('/'));
    // An installation's "bin" maps to its "lib".
    if (dir.size() >= 4 && dir.compare(dir.size() - 4, 4, "/bin") == 0) {
      std::string lib = dir.substr(0, dir.size() - 4) + "/lib";
      if (is_directory(lib + "/knitscripts")) return lib;
    }
    if (is_directory(dir + "/knitscripts")) return dir;
    return std::string();
  }();
  return directory;
}

bool explicit_script_read() {
  for (const ProcessedScript& script : processed_scripts())
    if (script.how == ScriptHow::Explicit) return true;
  return false;
}

std::string parse_script_file_searched(ScriptKind kind, const std::string& name, ScriptHow how) {
  for (const ProcessedScript& script : processed_scripts()) {
    // Reading the same name twice as Plain is allowed. Any repeat in which either read was
    // Explicit or Default is reported.
    if (script.name == name && (how != ScriptHow::Plain || script.how != ScriptHow::Plain))
      knit_message("%F%P: error: linker script file '%s' appears multiple times\n", name.c_str());
  }
  processed_scripts().push_back({name, how});

  std::vector<std::string> candidates;
  // A Default script is looked for only in the script directory. Other kinds first try the name as
  // given and then each search directory.
  if (how != ScriptHow::Default) candidates.push_back(name);
  if (how != ScriptHow::Default) {
    for (const std::string& dir : link_options().search_dirs_from_command_line)
      candidates.push_back(dir + "/" + name);
    for (const std::string& dir : script_tree().search_dirs) candidates.push_back(dir + "/" + name);
  }
  if (!script_directory().empty()) candidates.push_back(script_directory() + "/" + name);
  for (const std::string& path : candidates) {
    // readable_file only opens and closes the file to test it. On failure note_system_error keeps
    // the errno, which the final "cannot open" message may show.
    if (!readable_file(path)) continue;
    parse_script_file(kind, path, inside_sysroot(path));
    return path;
  }
  knit_message("%F%P: cannot open linker script file %s: %E\n", name.c_str());
  return {};
}

}  // namespace knit
