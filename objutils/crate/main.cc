// crate and cratedex: command-line parsing and the choice of operation.
// CRATE_INDEX_ONLY (set at build time) makes the program the index
// builder.
#include <getopt.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crate.h"

#ifndef CRATE_INDEX_ONLY
#error "CRATE_INDEX_ONLY must be defined by the build"
#endif

CrateOptions options;

namespace {

// The build must define CRATE_INDEX_ONLY, so this choice of program is fixed at compile time.
constexpr bool kIndexOnly = CRATE_INDEX_ONLY;

// With TO_STDOUT the text goes to standard output and the program exits 0 (help); otherwise to
// standard error with status 1. Either way the list of targets ends the text.
[[noreturn]] void crate_usage(bool to_stdout) {
  FILE *s = to_stdout ? stdout : stderr;
  fprintf(s, _("Usage: %s [emulation options] [-]{dmpqrstx}[abcDfilMNoOPsSTuvV] [--plugin <name>] "
               "[member-name] [count] archive-file file...\n"),
          program_name);
  fprintf(s, _("       %s -M [<mri-script]\n"), program_name);
  fprintf(s, _(" commands:\n"
               "  d            - delete file(s) from the archive\n"
               "  m[ab]        - move file(s) in the archive\n"
               "  p            - print file(s) found in the archive\n"
               "  q[f]         - quick append file(s) to the archive\n"
               "  r[ab][f][u]  - replace existing or insert new file(s) into the archive\n"
               "  s            - act as cratedex\n"
               "  t[O][v]      - display contents of the archive\n"
               "  x[o]         - extract file(s) from the archive\n"
               " command specific modifiers:\n"
               "  [a]          - put file(s) after [member-name]\n"
               "  [b]          - put file(s) before [member-name] (same as [i])\n"
               "  [D]          - use zero for timestamps and uids/gids\n"
               "  [U]          - use actual timestamps and uids/gids (default)\n"
               "  [N]          - use instance [count] of name\n"
               "  [f]          - truncate inserted file names\n"
               "  [P]          - use full path names when matching\n"
               "  [o]          - preserve original dates\n"
               "  [O]          - display offsets of files in the archive\n"
               "  [u]          - only replace files that are newer than current archive contents\n"
               " generic modifiers:\n"
               "  [c]          - do not warn if the library had to be created\n"
               "  [s]          - create an archive index (cf. cratedex)\n"
               "  [l <text> ]  - specify the dependencies of this library\n"
               "  [S]          - do not build a symbol table\n"
               "  [T]          - make a thin archive\n"
               "  [v]          - be verbose\n"
               "  [V]          - display the version number\n"
               "  @<file>      - read options from <file>\n"
               "  --target=BFDNAME - specify the target object format as BFDNAME\n"
               "  --output=DIRNAME - specify the output directory for extraction operations\n"
               "  --record-libdeps=<text> - specify the dependencies of this library\n"
               " optional:\n"
               "  --plugin <p> - load the specified plugin\n"));
  list_supported_targets(program_name, s);
  xexit(to_stdout ? 0 : 1);
}

[[noreturn]] void cratedex_usage(bool to_stdout) {
  FILE *s = to_stdout ? stdout : stderr;
  fprintf(s, _("Usage: %s [options] archive\n"), program_name);
  fprintf(s, _(" Generate an index to speed access to archives\n"
               " The options are:\n"
               "  @<file>                      Read options from <file>\n"
               "  --plugin <name>              Load the specified plugin\n"
               "  -D                           Use zero for symbol map timestamp\n"
               "  -U                           Use actual symbol map timestamp (default)\n"
               "  -t                           Update the archive's symbol map timestamp\n"
               "  -h --help                    Print this help message\n"
               "  -v --version                 Print version information\n"));
  list_supported_targets(program_name, s);
  xexit(to_stdout ? 0 : 1);
}

// Each archive word after the options is indexed, or with -t only its index timestamp is updated.
// Statuses are ORed, so one failing archive makes the exit status nonzero while the others are
// still processed.
int cratedex_main(int argc, char **argv) {
  static const option kLong[] = {{"help", no_argument, nullptr, 'h'},
                                 {"plugin", required_argument, nullptr, 'p'},
                                 {"version", no_argument, nullptr, 'V'},
                                 {nullptr, 0, nullptr, 0}};
  bool touch = false;
  int c;
  while ((c = getopt_long(argc, argv, "DhHUvVt", kLong, nullptr)) != EOF) {
    switch (c) {
      case 'D': options.deterministic = true; break;
      case 'U': options.deterministic = false; break;
      case 'h':
      // The usage, version and error calls all exit, so these cases need no break.
      case 'H': cratedex_usage(true);
      case 'v':
      case 'V': print_version("cratedex");
      case 't': touch = true; break;
      case 'p': break;  // plug-ins come with the plugin target
      default: cratedex_usage(false);
    }
  }
  // At least one archive must follow the options.
  if (optind >= argc) cratedex_usage(false);
  int status = 0;
  for (int i = optind; i < argc; ++i) status |= touch ? touch_index(argv[i]) : index_only(argv[i]);
  return status;
}

// Repeating the same operation letter is accepted; two different ones are fatal, so "-r -r" passes
// and "-r -d" stops.
void set_operation(Operation op) {
  if (options.operation != Operation::none && options.operation != op)
    fatal(_("two different operation options specified"));
  options.operation = op;
}

// "crate rcs lib.a" means "crate -r -c -s lib.a".  The new vector lives
// as long as the program.
void split_first_argument(int *argc, char ***argv) {
  // Both vectors are static because argv points into them after the call. The pointers are taken
  // only after every string is in letters, since push_back may move strings and change their
  // data().
  static std::vector<std::string> letters;
  static std::vector<char *> split;
  // Left as is when there is no first word, it is empty, or it already starts with '-'.
  if (*argc < 2 || (*argv)[1][0] == '-' || (*argv)[1][0] == '\0') return;
  // For {"crate", "rcs", "lib.a", "x.o"} this yields {"crate", "-r", "-c", "-s", "lib.a", "x.o",
  // null} and argc 6; the null entry keeps the argv convention and is not counted.
  for (const char *p = (*argv)[1]; *p; ++p) letters.push_back(std::string("-") + *p);
  split.push_back((*argv)[0]);
  for (std::string &option : letters) split.push_back(option.data());
  split.insert(split.end(), *argv + 2, *argv + *argc);
  split.push_back(nullptr);
  *argc = static_cast<int>(split.size() - 1);
  *argv = split.data();
}

// The dependency record: an in-memory member "__.LIBDEP" holding TEXT
// and its terminating zero byte.
xof *make_libdeps_record(const char *text) {
  // Every step must succeed or the program stops. The text is written as raw bytes under the
  // "binary" target (writable before the write, readable after), and the record then gets the
  // "plugin" target, the same target a new archive is given.
  xof *record = xof_create("__.LIBDEP", nullptr);
  if (!record) fatal(_("Cannot create libdeps record."));
  if (!xof_find_target("binary", record)) fatal(_("Cannot set libdeps record type to binary."));
  if (!xof_set_format(record, XOF_FORMAT_OBJECT)) fatal(_("Cannot set libdeps object format."));
  if (!xof_make_writable(record)) fatal(_("Cannot make libdeps object writable."));
  if (!xof_write(text, strlen(text) + 1, record)) fatal(_("Cannot write libdeps record."));
  if (!xof_make_readable(record)) fatal(_("Cannot make libdeps object readable."));
  if (!xof_find_target("plugin", record)) fatal(_("Cannot reset libdeps record type."));
  return record;
}

int crate_main(int argc, char **argv) {
  static const option kLong[] = {{"help", no_argument, nullptr, 'h'},
                                 {"version", no_argument, nullptr, 'V'},
                                 {"plugin", required_argument, nullptr, 256},
                                 {"target", required_argument, nullptr, 257},
                                 {"output", required_argument, nullptr, 258},
                                 {"record-libdeps", required_argument, nullptr, 'l'},
                                 {nullptr, 0, nullptr, 0}};
  // Bundled letters must be split before getopt runs, as getopt only sees letters that follow a
  // '-'.
  split_first_argument(&argc, &argv);
  bool help = false, version = false, mri = false;
  for (;;) {
    int c = getopt_long(argc, argv, "hdmpqrtxl:coOVsSuvabiMNfPTDU", kLong, nullptr);
    // getopt moves the words that are not options behind the options, so
    // options may follow the archive name.
    if (c == EOF) break;
    switch (c) {
      case 'h': help = true; break;
      case 'd': set_operation(Operation::del); break;
      case 'm': set_operation(Operation::move); break;
      case 'p': set_operation(Operation::print); break;
      case 'q': set_operation(Operation::quick_append); break;
      case 'r': set_operation(Operation::replace); break;
      case 't': set_operation(Operation::table); break;
      case 'x': set_operation(Operation::extract); break;
      case 'l':
        if (options.libdeps) fatal(_("libdeps specified more than once"));
        options.libdeps = optarg;
        break;
      case 'c': options.silent_create = true; break;
      case 'o': options.preserve_dates = true; break;
      case 'O': options.show_offsets = true; break;
      case 'V': version = true; break;
      case 's': options.write_index = 1; break;
      case 'S': options.write_index = -1; break;
      case 'u': options.newer_only = true; break;
      case 'v': options.verbose = true; break;
      case 'a': options.position = Position::after; break;
      case 'b':
      case 'i': options.position = Position::before; break;
      case 'M': mri = true; break;
      case 'N': options.counted = true; break;
      case 'f': options.truncate_names = true; break;
      case 'P': options.full_path = true; break;
      case 'T': options.thin = true; break;
      // D and U both set explicit_deterministic to their own value, so the later check on `u'
      // fires only when D was the last of the two given.
      case 'D': options.deterministic = options.explicit_deterministic = true; break;
      case 'U': options.deterministic = options.explicit_deterministic = false; break;
      case 256: break;  // plug-ins come with the plugin target
      case 257: options.target = optarg; break;
      case 258: options.output_dir = optarg; break;
      default: crate_usage(false);
    }
  }
  // The words left after options: in order an optional position member, an optional count, the
  // archive and the files.
  std::vector<char *> words(argv + optind, argv + argc);
  // Help is checked before version, and both only after all options are read, so they win over the
  // checks below.
  if (help) crate_usage(true);
  if (version) print_version("crate");
  // In MRI mode the operation and all remaining words are ignored.
  if (mri) return run_mri_script();

  size_t next = 0;
  if (next >= words.size()) crate_usage(false);
  // Quick append with s or S is run as replace, so "crate qs lib.a x.o" replaces.
  if (options.operation == Operation::quick_append && options.write_index != 0)
    options.operation = Operation::replace;
  // "s" alone, or with t, only indexes the first word; any later words are ignored.
  if ((options.operation == Operation::none || options.operation == Operation::table) && options.write_index == 1)
    return index_only(words[next]);
  if (options.operation == Operation::none) fatal(_("no operation specified"));
  if (options.newer_only && options.operation != Operation::replace)
    fatal(_("`u' is only meaningful with the `r' option."));
  if (options.newer_only && options.explicit_deterministic && options.deterministic)
    fatal(_("`u' is not meaningful with the `D' option."));
  // With a, b or i the first word names the member to position against, so "crate rb x.o lib.a
  // y.o" puts y.o before x.o.
  if (options.position != Position::end) {
    if (next >= words.size()) fatal(_("missing position arg."));
    options.position_name = words[next++];
  }
  if (options.counted) {
    if (options.operation != Operation::extract && options.operation != Operation::del)
      fatal(_("`N' is only meaningful with the `x' and `d' options."));
    if (next >= words.size()) fatal(_("`N' missing value."));
    // The count comes after any position name; atoi yields 0 for a non-number, which the next
    // check rejects. "crate xN 2 lib.a x.o" picks the second x.o.
    options.count = atoi(words[next++]);
    if (options.count < 1) fatal(_("Value for `N' must be positive."));
  }
  if (next >= words.size()) crate_usage(false);
  const char *archive_name = words[next++];

  std::vector<InputFile> files;
  for (; next < words.size(); ++next) files.push_back({words[next], nullptr});

  // Only operations that change the archive may create a missing one; for t, p and x open_archive
  // ends the program when it is absent.
  bool changes = options.operation == Operation::del || options.operation == Operation::move ||
                 options.operation == Operation::quick_append || options.operation == Operation::replace;
  OpenArchive archive = open_archive(archive_name, files.empty() ? nullptr : files[0].name.c_str(), changes);
  // The handle is null for a new archive, so the thin check is skipped then.
  if (options.operation == Operation::extract && archive.handle && xof_is_thin_archive(archive.handle))
    fatal(_("`x' cannot be used on thin archives."));

  if (options.libdeps) {
    InputFile record{"__.LIBDEP", make_libdeps_record(options.libdeps)};
    // The record goes second when there are two or more files, else first: {a.o, b.o} becomes
    // {a.o, __.LIBDEP, b.o} and {a.o} becomes {__.LIBDEP, a.o}.
    files.insert(files.begin() + (files.size() > 1 ? 1 : 0), record);
  }

  int status = 0;
  switch (options.operation) {
    case Operation::del: status = delete_members(archive, files); break;
    case Operation::move: status = move_members(archive, files); break;
    case Operation::quick_append: status = replace_members(archive, files, true); break;
    case Operation::replace: status = replace_members(archive, files, false); break;
    case Operation::table:
    case Operation::print:
    case Operation::extract: status = table_or_extract(archive, files); break;
    case Operation::none: break;
  }
  close_archive(archive);
  // Only the dependency record carries a handle here: the other entries were built with null and
  // the operations receive the list as const.
  for (InputFile &f : files)
    if (f.handle) xof_close_all_done(f.handle);
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  // Library start-up comes first so program_name and the default target exist before cleanup
  // registration and parsing.
  tool_start_xof(&argc, &argv);
  register_cleanup();
  // The status goes to xexit, so main never returns through its end.
  int status = kIndexOnly ? cratedex_main(argc, argv) : crate_main(argc, argv);
  xexit(status);
}
