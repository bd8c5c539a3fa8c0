// Opening, editing, listing, extracting and writing archives.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "crate.h"

namespace {

// Chunk size for every copy loop in this file (archive replacement, member extraction, printing to
// stdout); each loop keeps a buffer of this size on the stack.
constexpr size_t kBlock = 8192;

// The file being written, removed by the exit handler if the program stops
// before it is complete.
std::string output_file;

// Exit handler installed by register_cleanup. It removes only a regular file, checked with lstat,
// so a path that has since become a symlink, directory or device is left alone. Clearing the name
// makes a second call do nothing. Callers clear output_file once their file is complete so it
// survives exit.
void remove_output_file() {
  if (output_file.empty()) return;
  struct stat st;
  if (lstat(output_file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(output_file.c_str());
  output_file.clear();
}

}  // namespace

// Target used to open inputs and existing archives, and the first choice of target for a new
// archive; "plugin" when no target option was given.
const char *target_name() { return options.target ? options.target : "plugin"; }

namespace {

// The part of a name that matching compares: the name as given with P,
// else its base name, cut to the short-name length with f.
std::string_view match_key(const char *name) {
  // With P the whole given string is compared, directory part included; the view points into NAME,
  // so NAME must outlive the result.
  if (options.full_path) return name;
  std::string_view base = lbasename(name);
  // substr clamps, so shorter names are unchanged. With f, "dir/abcdefghijklmnopq.o" compares as
  // "abcdefghijklmno", its first 15 characters.
  return options.truncate_names ? base.substr(0, 15) : base;
}

// Where new or moved members go: an index into the member list.
size_t insertion_point(const OpenArchive &archive, size_t default_point) {
  // Without a position, or with one whose anchor name matches no member, the caller's default is
  // used. Otherwise the first matching member is the anchor: index i+1 for after, i otherwise.
  // Example: members [a,b,c], position after b gives 2.
  if (options.position == Position::end || !options.position_name) return default_point;
  for (size_t i = 0; i < archive.members.size(); ++i)
    if (names_match(options.position_name, archive.members[i]))
      return options.position == Position::after ? i + 1 : i;
  return default_point;
}

// The COUNT-th member matching NAME (skipping TAKEN ones), or npos.
size_t find_member(const OpenArchive &archive, const char *name, int count, const std::vector<bool> *taken = nullptr) {
  // Only members not marked TAKEN are counted, so COUNT 2 picks the second unused match. A COUNT
  // of 0 or less never equals seen and yields npos.
  int seen = 0;
  for (size_t i = 0; i < archive.members.size(); ++i) {
    if (taken && (*taken)[i]) continue;
    if (names_match(name, archive.members[i]) && ++seen == count) return i;
  }
  // std::string::npos serves as the not-found index here, and callers compare against the same
  // value.
  return std::string::npos;
}

// Verbose lines take the form "d - name"; callers pass d, m, a, r or x.
void print_verbose(const char *action, const char *name) {
  if (options.verbose) printf("%s - %s\n", action, name);
}

}  // namespace

// Copies TEMP over the existing archive through a descriptor on it, so the
// archive keeps its inode, owner and permissions; the file is cut to the new
// length.  On failure the complete temporary archive is kept and named.
void replace_archive_file(const char *temp, const char *archive) {
  // The archive is opened without O_TRUNC, so its bytes are overwritten in place and cut to length
  // afterwards. Reads and writes interrupted by signals are retried.
  int in = open(temp, O_RDONLY | O_CLOEXEC);
  int out = open(archive, O_WRONLY | O_CLOEXEC);
  const char *reason = nullptr;
  if (in < 0 || out < 0) {
    reason = strerror(errno);
  } else {
    char buf[kBlock];
    off_t total = 0;
    for (;;) {
      ssize_t n = read(in, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        reason = strerror(errno);
        break;
      }
      if (n == 0) break;
      for (ssize_t done = 0; done < n;) {
        ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        // A write that returns 0 would repeat forever, so it is reported as ENOSPC.
        if (w <= 0) {
          reason = strerror(w < 0 ? errno : ENOSPC);
          break;
        }
        done += w;
      }
      // The break above leaves only the write loop; this one stops the read loop as well.
      if (reason) break;
      total += n;
    }
    // Old bytes past the new end remain because of the missing O_TRUNC. Example: a 10000-byte
    // archive rewritten with 8192 bytes is cut to 8192.
    if (!reason && ftruncate(out, total) < 0) reason = strerror(errno);
    // close can report a failed write that was deferred. out is set to -1 whatever the result, so
    // the descriptor is not closed a second time below.
    if (!reason && close(out) < 0) reason = strerror(errno);
    out = -1;
  }
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  // The archive may already be partly overwritten at this point, so the temporary file is left on
  // disk and its name is reported.
  if (reason) {
    output_file.clear();  // keep the complete new archive
    fatal(_("unable to copy file '%s'; reason: %s; the new archive is kept in '%s'"), archive, reason, temp);
  }
  // On success the temporary copy is deleted, and clearing the name leaves the exit handler
  // nothing to remove.
  unlink(temp);
  output_file.clear();
}

// Removal on exit happens only if this has been called.
void register_cleanup() { xatexit(remove_output_file); }
// A null name becomes the empty string, which turns removal off.
void set_output_file(const char *name) { output_file = name ? name : ""; }

// Both sides are reduced by match_key, so with f a long given name matches any member that shares
// its first 15 characters. Requiring equal lengths keeps "foo.o" from matching "foo.o.bak".
bool names_match(const char *given, const xof *member) {
  std::string_view a = match_key(given), b = match_key(xof_get_filename(member));
  return a.size() == b.size() && filename_ncmp(a.data(), b.data(), a.size()) == 0;
}

// Opens with the current target; failure goes to xof_fatal.
xof *open_input_file(const char *name) {
  xof *file = xof_openr(name, target_name());
  if (!file) xof_fatal(name);
  return file;
}

// A missing archive is accepted only when MAY_CREATE is set and stat failed with ENOENT; any other
// stat error exits with status 9. A new archive gets exists false, no handle and a target chosen
// below. An existing one gets its format checked and its members listed.
OpenArchive open_archive(const char *filename, const char *first_file, bool may_create) {
  OpenArchive archive;
  archive.filename = filename;
  struct stat st;
  if (stat(filename, &st) != 0) {
    if (!may_create || errno != ENOENT) {
      // stdout is flushed first so that earlier output appears before the error.
      fflush(stdout);
      fprintf(stderr, "%s: %s: %s\n", program_name, filename, strerror(errno));
      xexit(9);
    }
    if (!options.silent_create) non_fatal(_("creating %s"), filename);
    // A new archive takes the target of the first file when it is an object.
    archive.target = target_name();
    // Only without an explicit target: FIRST_FILE is probed with no target, and its target is
    // taken if it is an object. Otherwise target_name() stays. The probe is closed right away.
    if (first_file && !options.target) {
      if (xof *probe = xof_openr(first_file, nullptr)) {
        if (xof_check_format(probe, XOF_FORMAT_OBJECT)) archive.target = xof_target_name(xof_get_target(probe));
        xof_close(probe);
      }
    }
    return archive;
  }
  archive.exists = true;
  archive.handle = xof_openr(filename, target_name());
  if (!archive.handle) xof_fatal(filename);
  char **matching = nullptr;
  // An ambiguous format gets the candidate formats listed before exiting with status 1.
  if (!xof_check_format_matches(archive.handle, XOF_FORMAT_ARCHIVE, &matching)) {
    xof_nonfatal(filename);
    if (xof_get_error() == XOF_ERR_FILE_AMBIGUOUSLY_RECOGNIZED) list_matching_formats(matching);
    xexit(1);
  }
  // Changing between thin and normal format is refused only when adding files to an archive that
  // has at least one member.
  bool adding = options.operation == Operation::replace || options.operation == Operation::quick_append;
  xof *member = xof_openr_next_archived_file(archive.handle, nullptr);
  if (adding && member) {
    if (options.thin && !xof_is_thin_archive(archive.handle))
      fatal(_("Cannot convert existing library %s to thin format"), filename);
    if (!options.thin && xof_is_thin_archive(archive.handle))
      fatal(_("Cannot convert existing thin library %s to normal format"), filename);
  }
  // members keeps archive order, and write_archive writes that order.
  for (; member; member = xof_openr_next_archived_file(archive.handle, member)) archive.members.push_back(member);
  // The loop ends on a null member; any error other than the end of the list is a read failure.
  if (xof_get_error() != XOF_ERR_NO_MORE_ARCHIVED_FILES) xof_fatal(filename);
  return archive;
}

// Closes the archive handle and every handle opened for added files; member handles are not closed
// one by one here. Resetting the fields makes a repeated call harmless.
void close_archive(OpenArchive &archive) {
  if (archive.handle) xof_close(archive.handle);
  for (xof *file : archive.added_files) xof_close(file);
  archive.handle = nullptr;
  archive.members.clear();
  archive.added_files.clear();
}

void write_archive_file(int fd, const char *temp, const char *archive_name, const char *target,
                        const std::vector<xof *> &members, bool thin) {
  // Set before writing begins, so an exit partway through removes the incomplete temporary file.
  output_file = temp;
  xof *out = xof_fdopenw(temp, target, fd);
  if (!out || !xof_set_format(out, XOF_FORMAT_ARCHIVE)) xof_fatal(archive_name);
  // The map is written unless write_index is -1, which delete_members sets when "__.SYMDEF" is
  // named.
  xof_set_write_armap(out, options.write_index != -1);
  uint32_t flags = xof_get_file_flags(out);
  if (options.truncate_names) flags |= XOF_TRADITIONAL_FORMAT;
  if (options.deterministic) flags |= XOF_DETERMINISTIC_OUTPUT;
  if (options.full_path) flags |= XOF_ARCHIVE_FULL_PATH;
  xof_set_file_flags(out, flags);
  xof_set_thin_archive(out, thin);
  // Chains members in vector order. Example: [a,b,c] gives a→b, b→c, c→null with head a; an empty
  // list gives a null head.
  for (size_t i = 0; i < members.size(); ++i)
    xof_set_archive_next(members[i], i + 1 < members.size() ? members[i + 1] : nullptr);
  xof_set_archive_head(out, members.empty() ? nullptr : members[0]);
  // Closing is the last step, so its result decides whether the write succeeded.
  if (!xof_close(out)) xof_fatal(archive_name);
}

void write_archive(OpenArchive &archive, bool thin_input) {
  const char *name = archive.filename.c_str();
  int fd;
  char *temp = make_tempname(name, &fd);
  if (!temp) fatal(_("could not create temporary file whilst writing archive"));
  // An existing archive keeps the target of its open handle; a new one uses the target chosen in
  // open_archive.
  std::string target = archive.handle ? xof_target_name(xof_get_target(archive.handle)) : archive.target;
  write_archive_file(fd, temp, name, target.c_str(), archive.members, options.thin || thin_input);
  // Existing archives are copied over in place; new ones are renamed into place.
  if (archive.exists) {
    replace_archive_file(temp, name);
  } else {
    // umask can only be read by setting it, so it is restored at once. Example: umask 022 gives
    // mode 0644 rather than the temporary file's mode.
    mode_t mask = umask(0);
    umask(mask);
    chmod(temp, 0666 & ~mask);
    // On rename failure the name is cleared so the exit handler keeps the temporary file named in
    // the message.
    if (rename(temp, name) != 0) {
      output_file.clear();
      fatal(_("unable to rename '%s' to '%s'; reason: %s"), temp, name, strerror(errno));
    }
    output_file.clear();
  }
  free(temp);
}

// "__.SYMDEF" is not a member lookup: it drops the archive map from the rewrite. Otherwise the
// COUNT-th match (first without a count) is erased before the next name is looked up, so naming
// "x" twice removes the first two "x" members. The archive is rewritten only if something changed;
// the result is always 0.
int delete_members(OpenArchive &archive, const std::vector<InputFile> &files) {
  bool changed = false;
  for (const InputFile &f : files) {
    if (f.name == "__.SYMDEF") {
      options.write_index = -1;
      changed = true;
      continue;
    }
    size_t i = find_member(archive, f.name.c_str(), options.counted ? options.count : 1);
    if (i == std::string::npos) {
      if (options.verbose) printf(_("No member named `%s'\n"), f.name.c_str());
      continue;
    }
    print_verbose("d", f.name.c_str());
    archive.members.erase(archive.members.begin() + static_cast<long>(i));
    changed = true;
  }
  if (changed) write_archive(archive, archive.handle && xof_is_thin_archive(archive.handle));
  return 0;
}

// Each name takes its first match, which is removed and collected, so a repeated name moves the
// next match. All moved members are inserted as one block, in the given order, at the position
// looked up in the remaining list (default end). Example: [a,b,c], move a before c: remaining
// [b,c], insert at 1 gives [b,a,c].
int move_members(OpenArchive &archive, const std::vector<InputFile> &files) {
  std::vector<xof *> moved;
  for (const InputFile &f : files) {
    size_t i = find_member(archive, f.name.c_str(), 1);
    if (i == std::string::npos) fatal(_("no entry %s in archive %s!"), f.name.c_str(), archive.filename.c_str());
    print_verbose("m", f.name.c_str());
    moved.push_back(archive.members[i]);
    archive.members.erase(archive.members.begin() + static_cast<long>(i));
  }
  size_t at = insertion_point(archive, archive.members.size());
  archive.members.insert(archive.members.begin() + static_cast<long>(at), moved.begin(), moved.end());
  write_archive(archive, archive.handle && xof_is_thin_archive(archive.handle));
  return 0;
}

namespace {

// With T, an archive given as a file contributes its members, recursively.
void add_file_members(xof *file, std::vector<xof *> &out) {
  // With T, an archive given as an input is expanded member by member, recursively, so nested
  // archives are flattened into OUT.
  if (options.thin && xof_check_format(file, XOF_FORMAT_ARCHIVE)) {
    xof *member = nullptr;
    while ((member = xof_openr_next_archived_file(file, member))) add_file_members(member, out);
    // Ends the same way as open_archive's member loop: any error other than the end of the list is
    // fatal.
    if (xof_get_error() != XOF_ERR_NO_MORE_ARCHIVED_FILES) xof_fatal(xof_get_filename(file));
    return;
  }
  out.push_back(file);
}

}  // namespace

// Existing members are replaced where they stand, or at the given position. New files are gathered
// and inserted as one block after the loop. In quick mode no lookup is done, so every file is
// appended even when its name is already present.
int replace_members(OpenArchive &archive, const std::vector<InputFile> &files, bool quick) {
  bool changed = false;
  std::vector<xof *> appended;
  for (const InputFile &f : files) {
    const char *name = f.name.c_str();
    size_t old = std::string::npos;
    if (!quick) {
      // Stops at the first member that matches and can be stat'ed.
      for (size_t i = 0; i < archive.members.size() && old == std::string::npos; ++i) {
        struct stat st;
        if (names_match(name, archive.members[i]) && xof_stat_arch_elt(archive.members[i], &st) == 0)
          old = i;
      }
    }
    // Applies only to files named on disk (no open handle). A missing file is skipped quietly;
    // equal times count as not newer, so file mtime 100 against member mtime 100 is skipped.
    if (old != std::string::npos && options.newer_only && !f.handle) {
      struct stat file_st, member_st;
      if (stat(name, &file_st) != 0) {
        if (errno == ENOENT) continue;
        fatal("%s: %s", name, strerror(errno));
      }
      if (xof_stat_arch_elt(archive.members[old], &member_st) != 0) fatal(_("internal stat error on %s"), name);
      if (file_st.st_mtime <= member_st.st_mtime) continue;
    }
    xof *file = f.handle;
    // Handles opened here are recorded in added_files so close_archive can close them after the
    // archive is written.
    if (!file) archive.added_files.push_back(file = open_input_file(name));
    if (old == std::string::npos) {
      print_verbose("a", name);
      add_file_members(file, appended);
    } else {
      print_verbose("r", name);
      // In place of the old member unless a position was given.
      archive.members.erase(archive.members.begin() + static_cast<long>(old));
      size_t at = insertion_point(archive, old);
      archive.members.insert(archive.members.begin() + static_cast<long>(at), file);
    }
    changed = true;
  }
  // The anchor is looked up in the list after all replacements.
  size_t at = insertion_point(archive, archive.members.size());
  archive.members.insert(archive.members.begin() + static_cast<long>(at), appended.begin(), appended.end());
  // A new archive is written even when nothing was added, so it is created empty.
  if (changed || !archive.exists) write_archive(archive, archive.handle && xof_is_thin_archive(archive.handle));
  return 0;
}

void extract_member(OpenArchive &archive, xof *member) {
  const char *member_name = xof_get_filename(member);
  // Paths that fail is_valid_archive_path are reduced to their base name.
  std::string out_name = member_name;
  if (!is_valid_archive_path(member_name)) {
    const char *base = lbasename(member_name);
    non_fatal(_("illegal output pathname for archive member: %s, using '%s' instead"), member_name, base);
    out_name = base;
  }
  if (options.output_dir) {
    std::string dir = options.output_dir;
    // Exactly one slash joins the two: "out" or "out/" with "a.o" both give "out/a.o".
    out_name = dir + (!dir.empty() && dir.back() == '/' ? "" : "/") + out_name;
  }
  struct stat member_st;
  if (xof_stat_arch_elt(member, &member_st) != 0) fatal(_("internal stat error on %s"), member_name);

  // Never write over the archive being read.
  struct stat out_st, archive_st;
  // Matching device and inode means the output path names the archive itself, for instance through
  // a link. The check runs only when the output already exists.
  if (stat(out_name.c_str(), &out_st) == 0 && stat(archive.filename.c_str(), &archive_st) == 0 &&
      out_st.st_dev == archive_st.st_dev && out_st.st_ino == archive_st.st_ino)
    fatal(_("%s: refusing to overwrite the archive being read"), out_name.c_str());

  print_verbose("x", member_name);
  // Created private and truncated; the member's mode is applied only after the data is complete.
  int fd = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fatal("%s: %s", out_name.c_str(), strerror(errno));
  // Set after the open succeeds, so an exit during the copy removes the partial file.
  output_file = out_name;
  uint64_t size = xof_get_size(member);
  char buf[kBlock];
  // Example: a 20000-byte member is read at offsets 0, 8192 and 16384, in chunks of 8192, 8192 and
  // 3616.
  for (uint64_t done = 0; done < size;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof buf, size - done));
    if (!xof_pread(member, buf, n, done)) fatal(_("%s is not a valid archive"), archive.filename.c_str());
    for (size_t w = 0; w < n;) {
      ssize_t r = write(fd, buf + w, n - w);
      if (r < 0 && errno == EINTR) continue;
      // A zero-byte write is reported as ENOSPC so the loop cannot spin.
      if (r <= 0) fatal("%s: %s", out_name.c_str(), strerror(r < 0 ? errno : ENOSPC));
      w += static_cast<size_t>(r);
    }
    done += n;
  }
  if (close(fd) < 0) fatal("%s: %s", out_name.c_str(), strerror(errno));
  // Cleared only after a successful close, so the finished file stays.
  output_file.clear();
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
  chmod(out_name.c_str(), member_st.st_mode & 07777);
  if (options.preserve_dates) {
    // Access and modification times are both set to the member's mtime, in whole seconds.
    struct timeval times[2] = {{member_st.st_mtime, 0}, {member_st.st_mtime, 0}};
    if (utimes(out_name.c_str(), times) != 0)
      non_fatal(_("%s: cannot set time: %s"), out_name.c_str(), strerror(errno));
  }
}

namespace {

void print_member(xof *member) {
  // In verbose mode a "<name>" header separates the members.
  if (options.verbose) printf("\n<%s>\n\n", xof_get_filename(member));
  uint64_t size = xof_get_size(member);
  char buf[kBlock];
  for (uint64_t done = 0; done < size;) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof buf, size - done));
    if (!xof_pread(member, buf, n, done)) xof_fatal(xof_get_filename(member));
    if (fwrite(buf, 1, n, stdout) != n) fatal("stdout: %s", strerror(errno));
    done += n;
  }
}

}  // namespace

// With no names every member is processed in archive order. Otherwise members are processed in the
// order the names are given, and taken keeps one member from being picked twice, so "x x" selects
// the first two "x" members. A missing name is reported and sets status 1, and processing
// continues. Any operation other than table or print extracts.
int table_or_extract(OpenArchive &archive, const std::vector<InputFile> &files) {
  std::vector<xof *> selected;
  int status = 0;
  if (files.empty()) {
    selected = archive.members;
  } else {
    std::vector<bool> taken(archive.members.size(), false);
    for (const InputFile &f : files) {
      size_t i = find_member(archive, f.name.c_str(), options.counted ? options.count : 1, &taken);
      if (i == std::string::npos) {
        fflush(stdout);
        fprintf(stderr, _("no entry %s in archive\n"), f.name.c_str());
        status = 1;
        continue;
      }
      taken[i] = true;
      selected.push_back(archive.members[i]);
    }
  }
  for (xof *member : selected) {
    switch (options.operation) {
      case Operation::table: print_arelt_descr(stdout, member, options.verbose, options.show_offsets); break;
      case Operation::print: print_member(member); break;
      default: extract_member(archive, member); break;
    }
  }
  // A failed flush or write to stdout, such as a full disk, is reported here rather than lost.
  if (fflush(stdout) != 0) fatal("stdout: %s", strerror(errno));
  return status;
}

int index_only(const char *filename) {
  // A size below 1 returns 1 without opening the file.
  if (get_file_size(filename) < 1) return 1;
  OpenArchive archive = open_archive(filename, nullptr, false);
  // Forces a map to be written, and write_archive keeps the archive thin if it was thin.
  options.write_index = 1;
  write_archive(archive, xof_is_thin_archive(archive.handle));
  close_archive(archive);
  return 0;
}

// Opens read-write with no target and updates only the map's timestamp in place; members are not
// rewritten. An archive without a map is fatal.
int touch_index(const char *filename) {
  xof *archive = xof_openrw(filename, nullptr);
  if (!archive) xof_fatal(filename);
  char **matching = nullptr;
  if (!xof_check_format_matches(archive, XOF_FORMAT_ARCHIVE, &matching)) {
    xof_nonfatal(filename);
    if (xof_get_error() == XOF_ERR_FILE_AMBIGUOUSLY_RECOGNIZED) list_matching_formats(matching);
    xexit(1);
  }
  if (!xof_has_map(archive)) fatal(_("%s: no archive map to update"), filename);
  // The deterministic flag must be set before the timestamp update for it to take effect there.
  if (options.deterministic) xof_set_file_flags(archive, xof_get_file_flags(archive) | XOF_DETERMINISTIC_OUTPUT);
  if (!xof_update_armap_timestamp(archive)) xof_fatal(filename);
  xof_close(archive);
  return 0;
}
