// The archiver's shared state and operations; main.cc parses the command
// line (as `crate` or, built with the index-only mode, as `cratedex`),
// operations.cc edits, lists, extracts and writes archives, mri.cc runs
// MRI scripts.
#pragma once

#include <string>
#include <vector>

#include "toolsupport_xof.h"

enum class Operation { none, del, replace, table, print, extract, move, quick_append };
enum class Position { end, after, before };

struct CrateOptions {
  Operation operation = Operation::none;
  Position position = Position::end;
  const char *position_name = nullptr;
  bool silent_create = false;       // c
  bool deterministic = false;       // D (U clears it)
  bool explicit_deterministic = false;
  bool truncate_names = false;      // f
  bool counted = false;             // N
  int count = 1;
  bool preserve_dates = false;      // o
  bool show_offsets = false;        // O
  bool full_path = false;           // P
  int write_index = 0;              // s: 1, S: -1
  bool thin = false;                // T
  bool newer_only = false;          // u
  bool verbose = false;             // v
  const char *target = nullptr;
  const char *output_dir = nullptr;
  const char *libdeps = nullptr;
};

extern CrateOptions options;

// A file to add: a path, or an in-memory record (the dependency record).
struct InputFile {
  std::string name;
  xof *handle = nullptr;
};

// The archive being worked on: its handle (null when it is new) and the
// member list in archive order.
struct OpenArchive {
  std::string filename;
  xof *handle = nullptr;
  std::vector<xof *> members;
  std::vector<xof *> added_files;   // opened to be added; closed with the archive
  std::string target = "plugin";     // of a new archive
  bool exists = false;
};

// Files to remove if the program stops early.
void register_cleanup();
void set_output_file(const char *name);

// Opens FILENAME as an archive and reads its members; exits with status 9
// when it must exist and does not, 1 on other errors.
OpenArchive open_archive(const char *filename, const char *first_file, bool may_create);
// Writes the member list under a temporary name, then over the archive.
void write_archive(OpenArchive &archive, bool thin_input);
// Writes MEMBERS as an archive into FD, open on the new file TEMP.
void write_archive_file(int fd, const char *temp, const char *archive_name, const char *target,
                        const std::vector<xof *> &members, bool thin);
// Copies TEMP over ARCHIVE (which keeps its inode, owner and permissions)
// and removes TEMP; on failure TEMP is kept and named.
void replace_archive_file(const char *temp, const char *archive);
// The target archives are opened and written with.
const char *target_name();
void close_archive(OpenArchive &archive);

// The operations; each returns the exit status.
int delete_members(OpenArchive &archive, const std::vector<InputFile> &files);
int move_members(OpenArchive &archive, const std::vector<InputFile> &files);
int replace_members(OpenArchive &archive, const std::vector<InputFile> &files, bool quick);
int table_or_extract(OpenArchive &archive, const std::vector<InputFile> &files);
int index_only(const char *filename);
int touch_index(const char *filename);

// Extraction of one member (shared with the MRI EXTRACT command).
void extract_member(OpenArchive &archive, xof *member);
// Comparison of a command-line name with a member name.
bool names_match(const char *given, const xof *member);
xof *open_input_file(const char *name);

// MRI script mode: reads standard input; returns the exit status.
int run_mri_script();
