// MRI script mode: archive editing commands read from standard input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crate.h"

namespace {

// Every command the script accepts; FULLDIR and HELP are recognised but do nothing.
enum class Command {
  open, create, addmod, addlib, del, replace, extract, list, directory, clear, save, verbose, end, fulldir, help
};

struct Keyword {
  const char *upper;
  Command command;
};

// Only the upper-case spelling is stored; keyword derives the lower-case one.
constexpr Keyword kKeywords[] = {
    {"OPEN", Command::open},       {"CREATE", Command::create},   {"ADDMOD", Command::addmod},
    {"ADDLIB", Command::addlib},   {"DELETE", Command::del},      {"REPLACE", Command::replace},
    {"EXTRACT", Command::extract}, {"LIST", Command::list},       {"DIRECTORY", Command::directory},
    {"CLEAR", Command::clear},     {"SAVE", Command::save},       {"VERBOSE", Command::verbose},
    {"END", Command::end},         {"FULLDIR", Command::fulldir}, {"HELP", Command::help},
};

// Keywords are all upper case or all lower case.
bool keyword(const std::string &word, Command *command) {
  for (const Keyword &k : kKeywords) {
    // Lengths are compared first so the character loop stays inside both strings. Mixed case such
    // as "Open" matches neither form and is a syntax error.
    if (word.size() != strlen(k.upper)) continue;
    bool upper = word == k.upper, lower = true;
    for (size_t i = 0; i < word.size(); ++i)
      if (word[i] != tolower(static_cast<unsigned char>(k.upper[i]))) lower = false;
    if (upper || lower) {
      *command = k.command;
      return true;
    }
  }
  return false;
}

// "(", ")" and "," are tokens of their own; "*" and ";" start comments.
std::vector<std::string> tokens_of(const std::string &line) {
  std::vector<std::string> tokens;
  size_t i = 0;
  // "ADDLIB lib.a (x.o, y.o) ; note" gives ADDLIB, lib.a, (, x.o, ",", y.o and ).
  while (i < line.size()) {
    char c = line[i];
    if (isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '*' || c == ';') {
      // A '*' or ';' outside a word ends the line. Inside a word '*' stays part of it, while ';'
      // ends the word and then the line.
      break;
    } else if (c == '(' || c == ')' || c == ',') {
      tokens.emplace_back(1, c);
      ++i;
    } else {
      size_t j = i;
      while (j < line.size() && !isspace(static_cast<unsigned char>(line[j])) && !strchr("(),;", line[j])) ++j;
      tokens.push_back(line.substr(i, j - i));
      i = j;
    }
  }
  return tokens;
}

bool is_punct(const std::string &t) { return t == "(" || t == ")" || t == ","; }

// Holds at most one output archive at a time. Opened object files and libraries stay open until
// the Script ends, because their handles or members may sit in the member list.
class Script {
 public:
  explicit Script(bool interactive) : interactive_(interactive) {}
  ~Script() {
    // The output archive is closed first, then the added files and the libraries.
    discard();
    for (xof *f : files_) xof_close_all_done(f);
    for (xof *a : libraries_) xof_close(a);
  }

  // Returns false when the script must stop with status 9.
  bool run_line(const std::string &line, int number, bool *ended);

 private:
  // FMT receives program_name and then ARG. The result is interactive_: false stops a script read
  // from a file with status 9, while a terminal session goes on.
  bool error(const char *fmt, const char *arg = nullptr) {
    fflush(stdout);
    fprintf(stderr, fmt, program_name, arg);
    return interactive_;
  }
  bool syntax_error(int number) {
    fflush(stdout);
    fprintf(stderr, _("Syntax error in archive script, line %d\n"), number);
    return interactive_;
  }
  // Callers return interactive_ when this fails, matching error.
  bool need_output() {
    if (has_output_) return true;
    error(_("%s: no open output archive\n"));
    return false;
  }
  bool open(const std::string &name, bool create);
  bool add_modules(const std::vector<std::string> &names);
  bool add_library(const std::string &name, const std::vector<std::string> &names, bool all);
  bool delete_modules(const std::vector<std::string> &names);
  bool replace_modules(const std::vector<std::string> &names);
  bool extract_modules(const std::vector<std::string> &names);
  void list();
  void directory(const std::string &name, const std::vector<std::string> &names, const std::string &file);
  bool save();
  void discard();
  xof *open_library(const std::string &name);
  // Gives the index of the first matching member, or npos.
  size_t find(const std::string &name) const {
    for (size_t i = 0; i < archive_.members.size(); ++i)
      if (names_match(name.c_str(), archive_.members[i])) return i;
    return std::string::npos;
  }

  bool interactive_;
  // Set by OPEN and CREATE, cleared by SAVE and discard.
  bool has_output_ = false;
  OpenArchive archive_;
  std::string temp_;
  // -1 while no temporary file is open; it is created by OPEN or CREATE and written by SAVE.
  int temp_fd_ = -1;
  std::vector<xof *> files_;      // object files added by name
  std::vector<xof *> libraries_;  // archives read by ADDLIB and DIRECTORY
};

// Drops the current archive without saving: the temporary file is closed, deleted and no longer
// registered for removal on exit.
void Script::discard() {
  if (temp_fd_ >= 0) {
    close(temp_fd_);
    unlink(temp_.c_str());
    set_output_file(nullptr);
  }
  temp_fd_ = -1;
  close_archive(archive_);
  archive_ = OpenArchive{};
  has_output_ = false;
}

bool Script::open(const std::string &name, bool create) {
  // Any archive still open is discarded unsaved before the new one is opened.
  discard();
  int fd;
  char *temp = make_tempname(name.c_str(), &fd);
  if (!temp) return error(_("%s: Can't open temporary file (%s)\n"), strerror(errno));
  temp_ = temp;
  free(temp);
  temp_fd_ = fd;
  // Registering the temporary file gets it removed if the program stops early.
  set_output_file(temp_.c_str());
  archive_.filename = name;
  struct stat st;
  // SAVE needs this to know whether a file must be created first.
  archive_.exists = stat(name.c_str(), &st) == 0;
  // CREATE starts with no handle and an empty member list, even over an existing file.
  if (!create) {
    archive_.handle = xof_openr(name.c_str(), target_name());
    if (!archive_.handle) {
      // discard also removes the temporary file made above.
      discard();
      return error(_("%s: Can't open input archive %s\n"), name.c_str());
    }
    if (!xof_check_format(archive_.handle, XOF_FORMAT_ARCHIVE)) {
      discard();
      return error(_("%s: file %s is not an archive\n"), name.c_str());
    }
    for (xof *m = xof_openr_next_archived_file(archive_.handle, nullptr); m;
         m = xof_openr_next_archived_file(archive_.handle, m))
      archive_.members.push_back(m);
  }
  has_output_ = true;
  return true;
}

// Files are opened in order and put at the front together, so members {a} with "ADDMOD x y" become
// {x, y, a}. If one fails to open, none of this command's files are added, though those already
// opened stay in files_.
bool Script::add_modules(const std::vector<std::string> &names) {
  if (!need_output()) return interactive_;
  std::vector<xof *> added;
  for (const std::string &name : names) {
    xof *file = xof_openr(name.c_str(), target_name());
    if (!file) return error(_("%s: can't open file %s\n"), name.c_str());
    files_.push_back(file);
    added.push_back(file);
    if (options.verbose) printf("a - %s\n", name.c_str());
  }
  archive_.members.insert(archive_.members.begin(), added.begin(), added.end());
  return true;
}

xof *Script::open_library(const std::string &name) {
  xof *library = xof_openr(name.c_str(), target_name());
  if (!library) return nullptr;
  if (!xof_check_format(library, XOF_FORMAT_ARCHIVE)) {
    xof_close(library);
    return nullptr;
  }
  libraries_.push_back(library);
  return library;
}

bool Script::add_library(const std::string &name, const std::vector<std::string> &names, bool all) {
  if (!has_output_) return error(_("%s: no output archive specified yet\n"));
  xof *library = open_library(name);
  if (!library) return error(_("%s: Can't open input archive %s\n"), name.c_str());
  std::vector<xof *> members;
  for (xof *m = xof_openr_next_archived_file(library, nullptr); m; m = xof_openr_next_archived_file(library, m))
    members.push_back(m);
  if (all) {
    // Inserting each at the front reverses them: library members m1, m2 end up as {m2, m1, ...}.
    for (xof *m : members) archive_.members.insert(archive_.members.begin(), m);
    return true;
  }
  std::vector<xof *> picked;
  for (const std::string &module : names) {
    xof *found = nullptr;
    for (xof *m : members)
      if (names_match(module.c_str(), m)) found = found ? found : m;
    // One missing module ends the command before any picked member is added.
    if (!found) return error(_("%s: can't find module file %s\n"), module.c_str());
    picked.push_back(found);
  }
  archive_.members.insert(archive_.members.begin(), picked.begin(), picked.end());
  return true;
}

bool Script::delete_modules(const std::vector<std::string> &names) {
  if (!need_output()) return interactive_;
  bool ok = true;
  for (const std::string &name : names) {
    size_t i = find(name);
    if (i == std::string::npos) {
      // error is called before reading ok, so every missing name is reported; in a script read
      // from a file the result becomes false.
      ok = error(_("%s: can't find module file %s\n"), name.c_str()) && ok;
      continue;
    }
    // Each name removes only its first matching member.
    archive_.members.erase(archive_.members.begin() + static_cast<long>(i));
  }
  return ok;
}

bool Script::replace_modules(const std::vector<std::string> &names) {
  if (!need_output()) return interactive_;
  bool ok = true;
  for (const std::string &name : names) {
    // The file is opened by the same name it is matched by; one that matches no member is reported
    // and then appended at the end.
    xof *file = xof_openr(name.c_str(), target_name());
    if (!file) return error(_("%s: can't open file %s\n"), name.c_str());
    files_.push_back(file);
    size_t i = find(name);
    if (i == std::string::npos) {
      ok = error(_("%s: can't find module file %s\n"), name.c_str()) && ok;
      archive_.members.push_back(file);
    } else {
      archive_.members[i] = file;
    }
  }
  return ok;
}

bool Script::extract_modules(const std::vector<std::string> &names) {
  // Missing names are reported and skipped; the command itself always succeeds.
  if (!has_output_) return error(_("%s: no open archive\n"));
  for (const std::string &name : names) {
    size_t i = find(name);
    if (i == std::string::npos) {
      error(_("%s: can't find module file %s\n"), name.c_str());
      continue;
    }
    extract_member(archive_, archive_.members[i]);
  }
  return true;
}

void Script::list() {
  printf(_("Current open archive is %s\n"), archive_.filename.c_str());
  // The listing is always verbose, whatever options.verbose says.
  for (xof *m : archive_.members) print_arelt_descr(stdout, m, true, false);
}

void Script::directory(const std::string &name, const std::vector<std::string> &names, const std::string &file) {
  xof *library = open_library(name);
  if (!library) {
    error(_("%s: Can't open input archive %s\n"), name.c_str());
    return;
  }
  FILE *out = stdout;
  // An empty name, or a file that cannot be opened, sends the listing to standard output.
  if (!file.empty()) {
    out = fopen(file.c_str(), "w");
    if (!out) {
      fprintf(stderr, _("Can't open file %s\n"), file.c_str());
      out = stdout;
    }
  }
  for (xof *m = xof_openr_next_archived_file(library, nullptr); m; m = xof_openr_next_archived_file(library, m)) {
    // An empty name list selects every member.
    bool wanted = names.empty();
    for (const std::string &n : names) wanted = wanted || names_match(n.c_str(), m);
    if (wanted) print_arelt_descr(out, m, options.verbose, false);
  }
  if (out != stdout) fclose(out);
}

bool Script::save() {
  if (!need_output()) return interactive_;
  const char *name = archive_.filename.c_str();
  bool thin = archive_.handle && xof_is_thin_archive(archive_.handle);
  // An opened archive keeps its own target and thinness; a created one uses target_name() and is
  // not thin.
  const char *target = archive_.handle ? xof_target_name(xof_get_target(archive_.handle)) : target_name();
  write_archive_file(temp_fd_, temp_.c_str(), name, target, archive_.members, thin);
  // Resetting the descriptor keeps a later discard from closing it or unlinking the temporary
  // file.
  temp_fd_ = -1;
  if (!archive_.exists) {
    // An empty file is made because replace_archive_file copies over an existing archive to keep
    // its inode, owner and permissions; O_EXCL leaves a file already there alone.
    int fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) close(fd);
  }
  replace_archive_file(temp_.c_str(), name);
  // SAVE ends the editing of this archive.
  close_archive(archive_);
  archive_ = OpenArchive{};
  // Further edits need a new OPEN or CREATE.
  has_output_ = false;
  return true;
}

// The module list after a command: names with optional commas.
bool module_list(const std::vector<std::string> &t, size_t from, size_t to, std::vector<std::string> *out) {
  // Commas are skipped and other punctuation rejected, so "x.o , y.o z.o" gives three names; an
  // empty list is accepted.
  for (size_t i = from; i < to; ++i) {
    if (t[i] == ",") continue;
    if (is_punct(t[i])) return false;
    out->push_back(t[i]);
  }
  return true;
}

bool Script::run_line(const std::string &line, int number, bool *ended) {
  std::vector<std::string> t = tokens_of(line);
  if (t.empty()) return true;
  Command command;
  // The first token must be a command keyword; lines that are blank or only a comment were already
  // accepted above.
  if (!keyword(t[0], &command)) return syntax_error(number);
  std::vector<std::string> names;
  // simple(n) holds when exactly n arguments follow and the first of them is not punctuation.
  auto simple = [&](size_t args) { return t.size() == 1 + args && (args == 0 || !is_punct(t[1])); };
  switch (command) {
    case Command::open:
    case Command::create:
      if (!simple(1)) return syntax_error(number);
      return open(t[1], command == Command::create);
    case Command::addmod:
    case Command::del:
    case Command::replace:
    case Command::extract:
      if (!module_list(t, 1, t.size(), &names)) return syntax_error(number);
      if (command == Command::addmod) return add_modules(names);
      if (command == Command::del) return delete_modules(names);
      if (command == Command::replace) return replace_modules(names);
      return extract_modules(names);
    case Command::addlib: {
      if (t.size() < 2 || is_punct(t[1])) return syntax_error(number);
      // "ADDLIB lib.a" adds every member; otherwise the names must be enclosed as "( ... )" right
      // after the library.
      if (t.size() == 2) return add_library(t[1], names, true);
      if (t[2] != "(" || t.back() != ")" || !module_list(t, 3, t.size() - 1, &names)) return syntax_error(number);
      return add_library(t[1], names, false);
    }
    case Command::directory: {
      if (t.size() < 2 || is_punct(t[1])) return syntax_error(number);
      // close_paren ends at the token after the optional list. For "DIRECTORY lib.a (x.o) out.txt"
      // the ")" is at 4, close_paren becomes 5, and with six tokens t[5] is the output file;
      // without a list the file, if any, is t[2].
      size_t close_paren = 2;
      if (t.size() > 2 && t[2] == "(") {
        while (close_paren < t.size() && t[close_paren] != ")") ++close_paren;
        if (close_paren == t.size() || !module_list(t, 3, close_paren, &names)) return syntax_error(number);
        ++close_paren;
      }
      if (t.size() > close_paren + 1 || (t.size() == close_paren + 1 && is_punct(t[close_paren])))
        return syntax_error(number);
      directory(t[1], names, t.size() == close_paren + 1 ? t[close_paren] : "");
      return true;
    }
    case Command::list:
      if (!simple(0)) return syntax_error(number);
      if (!need_output()) return interactive_;
      list();
      return true;
    case Command::clear:
      if (!simple(0)) return syntax_error(number);
      if (!need_output()) return interactive_;
      archive_.members.clear();
      return true;
    case Command::save:
      if (!simple(0)) return syntax_error(number);
      return save();
    case Command::verbose:
      if (!simple(0)) return syntax_error(number);
      // Each VERBOSE flips the setting.
      options.verbose = !options.verbose;
      return true;
    case Command::end:
      *ended = true;
      return true;
    case Command::fulldir:
    case Command::help: return true;
  }
  return true;
}

}  // namespace

int run_mri_script() {
  // On a terminal a prompt is shown and errors do not stop the script.
  bool interactive = isatty(STDIN_FILENO);
  Script script(interactive);
  char *line = nullptr;
  size_t capacity = 0;
  int number = 0;
  bool ended = false;
  while (!ended) {
    if (interactive) {
      printf("CRATE >");
      fflush(stdout);
    }
    // End of input ends the script like END. getline keeps the newline, which tokens_of skips as
    // white space.
    if (getline(&line, &capacity, stdin) < 0) break;
    ++number;
    if (!script.run_line(line, number, &ended)) {
      free(line);
      // A false result ends the program at once with status 9.
      xexit(9);
    }
  }
  free(line);
  return 0;
}
