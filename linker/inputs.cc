/*
 * Opens the input files named by the statement tree and adds their symbols to the link.
 * load_inputs first turns the -u names into undefined symbols. A Loader then walks the statements:
 * a TARGET statement sets the default target for later inputs, each real input statement is
 * searched for, opened, checked and handed to the library, and a group is walked again while the
 * count of link inputs grows. A file that is neither an object nor an archive is parsed as a
 * script, and its statements are spliced in after the input statement so the same walk visits
 * them. Kept handles and paths stay in shared state until close_inputs.
 */
#include "inputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include "link_options.h"
#include "parser.h"
#include "stmt.h"

namespace knit {

namespace {

// Shared by the Loader, is_input_file and close_inputs. keep pushes handles and paths together,
// and close_inputs clears them together.
struct InputState {
  std::vector<xof*> handles;     // every file opened, closed at the end
  std::vector<std::string> paths;
  bool missing = false;          // a file was not found: fatal after the walk
  bool failed = false;           // adding symbols failed (already reported)
};

InputState& state() {
  static InputState s;
  return s;
}

// "=DIR" and "$SYSROOT/DIR" name places inside the sysroot.
bool strip_sysroot_prefix(const std::string& name, std::string* rest) {
  // "=/usr/lib" gives "/usr/lib" and "$SYSROOT/lib" gives "/lib"; the caller prepends the sysroot.
  if (!name.empty() && name[0] == '=') {
    *rest = name.substr(1);
    return true;
  }
  if (name.compare(0, 8, "$SYSROOT") == 0) {
    *rest = name.substr(8);
    return true;
  }
  return false;
}

// Counts the entries of the null-terminated input array. A group pass compares the count before
// and after to see whether its archives pulled in new members.
unsigned input_count(xof_link_info* info) {
  unsigned count = 0;
  for (xof* const* p = xof_link_inputs(info->hash); *p; ++p) ++count;
  return count;
}

// An object of another class or machine than the output.
bool incompatible(xof* abfd, int output_bits) {
  // Only ELF objects are compared, so archives, other flavours and non-objects never count as
  // incompatible. A 32-bit object with a 64-bit output is incompatible.
  if (!xof_check_format(abfd, XOF_FORMAT_OBJECT) || xof_get_flavour(abfd) != XOF_FLAVOUR_ELF) return false;
  return xof_get_arch_size(abfd) != output_bits;
}

// Holds the link and the output's class for one walk. target_override carries the target of the
// last TARGET statement to later inputs that name none.
struct Loader {
  xof_link_info* info;
  int output_bits;

  // Opens the path with the entry's target, or with null when it has none. An invalid target name
  // is reported with %F; any other failure returns null so the search goes on.
  xof* try_open(const std::string& path, const InputFileStatement* entry) {
    const char* wanted = entry->target.empty() ? nullptr : entry->target.c_str();
    xof* abfd = xof_openr(path.c_str(), wanted);
    if (link_options().verbose > 0)
      knit_message(abfd ? "attempt to open %s succeeded\n" : "attempt to open %s failed\n", path.c_str());
    if (!abfd) {
      if (xof_get_error() == XOF_ERR_INVALID_TARGET)
        knit_message("%F%P: invalid XOF target `%s'\n", entry->target.c_str());
      return nullptr;
    }
    // While searching, files of another architecture are passed over.
    if (entry->search_dirs) {
      xof* first = abfd;
      // For an archive, its first member is checked in place of the archive. An archive with no
      // members gives a null first and is accepted.
      if (xof_check_format(abfd, XOF_FORMAT_ARCHIVE)) first = xof_openr_next_archived_file(abfd, nullptr);
      if (first && incompatible(first, output_bits)) {
        if (link_options().warn_search_mismatch)
          knit_message("%P: skipping incompatible %s when searching for %s\n", path.c_str(),
                       entry->local_name.c_str());
        xof_close(abfd);
        return nullptr;
      }
    }
    return abfd;
  }

  // A non-library entry is tried first as named, under the sysroot when it is sysrooted and
  // absolute. An absolute name that fails is not looked for in the directories. Libraries and
  // relative names that failed are then tried in each search directory in order, and the first
  // file that opens wins.
  xof* search(const InputFileStatement* entry) {
    const LinkOptions& options = link_options();
    if (entry->mode != InputMode::Library) {
      std::string rest;
      std::string path = entry->filename;
      if (entry->sysrooted && !path.empty() && path[0] == '/' && !options.sysroot.empty())
        path = options.sysroot + path;
      if (xof* abfd = try_open(path, entry)) return abfd;
      if (!path.empty() && path[0] == '/') return nullptr;
    }
    for (const std::string& dir : search_directories()) {
      std::string path = dir + "/";
      // A library name foo becomes "libfoo.a" in each directory; a full name is used unchanged.
      if (entry->mode == InputMode::Library && !entry->full_name_given)
        path += "lib" + entry->filename + ".a";
      else
        path += entry->filename;
      if (xof* abfd = try_open(path, entry)) return abfd;
    }
    return nullptr;
  }

  // Reports the lookup that failed and marks the entry so that later passes neither search for it
  // nor report it again. It also sets the shared flag that ends the link after the walk.
  void report_missing(InputFileStatement* entry) {
    const LinkOptions& options = link_options();
    if (!entry->search_dirs) {
      if (entry->filename != entry->local_name)
        knit_message("%P: cannot find %s (%s): %E\n", entry->filename.c_str(), entry->local_name.c_str());
      else
        knit_message("%P: cannot find %s: %E\n", entry->filename.c_str());
    } else if (entry->sysrooted && !entry->filename.empty() && entry->filename[0] == '/' &&
               !options.sysroot.empty()) {
      knit_message("%P: cannot find %s inside %s\n", entry->filename.c_str(), options.sysroot.c_str());
    } else {
      knit_message("%P: cannot find %s\n", entry->local_name.c_str());
      // When no libfoo.a was found but a readable foo.a exists in a search directory, the first
      // such file gets a note.
      if (entry->mode == InputMode::Library && !entry->full_name_given) {
        for (const std::string& dir : search_directories()) {
          std::string path = dir + "/" + entry->filename + ".a";
          if (access(path.c_str(), R_OK) != 0) continue;
          std::string base = entry->filename + ".a";
          knit_message("%P: note to link with %s use -l:%s or rename it to lib%s\n", path.c_str(),
                       base.c_str(), base.c_str());
          break;
        }
      }
    }
    entry->missing = true;
    state().missing = true;
  }

  // A file that is neither an object nor an archive is read as a script
  // whose statements follow the input statement in LIST.
  void load_script(InputFileStatement* entry, StatementList& list) {
    // The parser appends to the list on top of its stack, so pushing `added` collects the script's
    // statements there; pop_list restores the previous list.
    StatementList added;
    push_list(added);
    parse_script_file(ScriptKind::Script, entry->filename, entry->sysrooted);
    pop_list();
    if (added.empty()) return;
    // Splices the script's statements in after the entry. A→entry→B becomes A→entry→s1→s2→B, and
    // if the entry was last, tail moves to s2's next pointer.
    bool last = list.tail == &entry->next;
    *added.tail = entry->next;
    entry->next = added.head;
    if (last) list.tail = added.tail;
  }

  void load(InputFileStatement* entry, StatementList& list, bool forced) {
    // Only archives that were searched by index are added again, so members pulled in since the
    // last pass can pull more. Whole archives have already contributed every member, and objects
    // are not revisited.
    if (entry->loaded) {
      // A group's later passes search its archives again.
      if (forced && entry->handle && !entry->whole_archive &&
          xof_check_format(entry->handle, XOF_FORMAT_ARCHIVE) &&
          !xof_link_add_symbols(entry->handle, info, false))
        state().failed = true;
      return;
    }
    // A missing entry was already reported on an earlier pass.
    if (entry->missing) return;
    xof* abfd = search(entry);
    if (!abfd) {
      report_missing(entry);
      return;
    }
    entry->loaded = true;
    // filename becomes the path that actually opened, which later messages and load_script use.
    entry->filename = xof_get_filename(abfd);
    entry->object = object_ref(abfd);
    if (link_options().trace || link_options().verbose > 0) knit_message("%pI\n", &entry->object);
    if (xof_check_format(abfd, XOF_FORMAT_ARCHIVE)) {
      keep(abfd);
      entry->handle = abfd;
      // whole_archive makes the library add every member instead of searching the index.
      if (!xof_link_add_symbols(abfd, info, entry->whole_archive)) state().failed = true;
      return;
    }
    if (xof_check_format(abfd, XOF_FORMAT_OBJECT)) {
      keep(abfd);
      entry->handle = abfd;
      uint32_t flags = xof_get_file_flags(abfd);
      // With just_symbols, only the object's symbols are taken, and the option is fatal on a
      // shared object.
      if (entry->just_symbols) {
        if (flags & XOF_DYNAMIC) knit_message("%F%P: %pB: --just-symbols may not be used on DSO\n", &entry->object);
        if (!xof_link_add_just_symbols(abfd, info)) state().failed = true;
        return;
      }
      if (flags & XOF_DYNAMIC)
        knit_message("%F%P: attempted static link of dynamic object `%s'\n", entry->filename.c_str());
      if (flags & XOF_EXEC_P) knit_message("%F%P: cannot use executable file '%pB' as input to a link\n", &entry->object);
      // A class mismatch is reported through the library error code, so %E prints it.
      if (incompatible(abfd, output_bits)) {
        xof_set_error(XOF_ERR_WRONG_OBJECT_FORMAT);
        knit_message("%F%P: %pB: error adding symbols: %E\n", &entry->object);
      }
      if (!xof_link_add_symbols(abfd, info, false)) state().failed = true;
      return;
    }
    // The error is captured before xof_close and set again before the message, so %E shows the
    // recognition failure.
    xof_error error = xof_get_error();
    if (error == XOF_ERR_FILE_AMBIGUOUSLY_RECOGNIZED) {
      knit_message("%F%P: %pB: file not recognized: %E\n", &entry->object);
    }
    xof_close(abfd);
    // Only "not recognized" and "wrong format" fall through to reading the file as a script; any
    // other failure is fatal.
    if (error != XOF_ERR_FILE_NOT_RECOGNIZED && error != XOF_ERR_WRONG_FORMAT) {
      xof_set_error(error);
      knit_message("%F%P: %pB: file not recognized: %E\n", &entry->object);
    }
    load_script(entry, list);
  }

  // Records the handle for close_inputs and its path for is_input_file.
  void keep(xof* abfd) {
    state().handles.push_back(abfd);
    state().paths.push_back(xof_get_filename(abfd));
  }

  void walk(StatementList& list, bool forced) {
    // Statements spliced in by load_script follow s->next, so an included script is walked in
    // place.
    for (Statement* s = list.head; s; s = s->next) {
      switch (s->kind) {
        case StatementKind::Target:
          target_override = static_cast<TargetStatement*>(s)->target;
          break;
        case StatementKind::Group: {
          auto* group = static_cast<GroupStatement*>(s);
          unsigned before;
          // Each pass is forced, so loaded archives are searched again. A pass that takes the
          // count from 3 to 5, then one from 5 to 6, then one that stays at 6, stops the loop; a
          // symbol failure stops it too.
          do {
            before = input_count(info);
            walk(group->children, true);
          } while (input_count(info) != before && !state().failed);
          break;
        }
        case StatementKind::InputFile: {
          auto* entry = static_cast<InputFileStatement*>(s);
          // Statements not marked real are skipped.
          if (!entry->real) break;
          // A target named on the entry itself wins over the override.
          if (entry->target.empty() && !target_override.empty()) entry->target = target_override;
          load(entry, list, forced);
          break;
        }
        default:
          break;
      }
    }
  }

  std::string target_override;
};

}  // namespace

ObjectRef object_ref(const xof* abfd) {
  ObjectRef ref;
  if (!abfd) return ref;
  ref.filename = xof_get_filename(abfd);
  if (const xof* archive = xof_get_archive(abfd)) {
    ref.archive = xof_get_filename(archive);
    ref.thin_archive = xof_is_thin_archive(archive);
  }
  return ref;
}

std::vector<std::string> search_directories() {
  const LinkOptions& options = link_options();
  std::vector<std::string> dirs;
  auto add = [&](const std::string& dir) {
    std::string rest;
    dirs.push_back(strip_sysroot_prefix(dir, &rest) ? options.sysroot + rest : dir);
  };
  for (const std::string& dir : options.search_dirs_from_command_line) add(dir);
  if (!options.nostdlib)
    for (const std::string& dir : script_tree().search_dirs) add(dir);
  return dirs;
}

void load_inputs(xof_link_info* info, xof* output) {
  // target_override starts empty, and the output bits come from the output's class.
  Loader loader{info, xof_get_arch_size(output), {}};
  // -u and EXTERN names are undefined before any archive is searched.
  for (const std::string& name : link_options().undefined_symbols) {
    xof_link_hash_entry* h = xof_link_hash_lookup(info->hash, name.c_str(), true, true, false);
    // Only a fresh entry becomes an undefined reference, so the archive searches below can pull in
    // a member that defines it; names already known are left alone.
    if (h && h->type == xof_link_hash_new) {
      h->type = xof_link_hash_undefined;
      xof_link_add_undef(info->hash, h);
    }
  }
  loader.walk(script_tree().statements, false);
  // "%F" with no text ends the link, after every missing file and symbol failure of the walk has
  // been reported.
  if (state().missing || state().failed) knit_message("%F");
}

bool is_input_file(int fd) {
  struct stat output;
  // A descriptor that cannot be inspected, or that is not a regular file, never matches.
  if (fstat(fd, &output) != 0 || !S_ISREG(output.st_mode)) return false;
  for (const std::string& path : state().paths) {
    struct stat input;
    // Device and inode are compared, so a different path to the same file still matches; paths
    // that can no longer be stat'ed are skipped.
    if (stat(path.c_str(), &input) == 0 && input.st_dev == output.st_dev && input.st_ino == output.st_ino)
      return true;
  }
  return false;
}

void close_inputs() {
  // Both lists are cleared, so a second call closes nothing twice.
  for (xof* abfd : state().handles) xof_close(abfd);
  state().handles.clear();
  state().paths.clear();
}

}  // namespace knit
