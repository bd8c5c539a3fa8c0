// symls: lists the symbols of object files, of archive members, and the
// index of archives.
#include <getopt.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "demangling.h"
#include "symls.h"

SymlsOptions options;

namespace {


[[noreturn]] void usage(FILE* stream, int status) {
  fprintf(stream, _("Usage: %s [option(s)] [file(s)]\n"), program_name);
  fprintf(stream, _(" List the symbols of [file(s)] (a.out unless told).\n"));
  fprintf(stream, _(" The options are:\n\
  -a, --debug-syms       Show debugging symbols too\n\
  -A, --print-file-name  Put the file name before each symbol\n\
  -B                     The same as --format=bsd\n\
  -C, --demangle[=STYLE] Demangle symbol names (STYLE: a demangler style)\n\
      --no-demangle      Print names as stored (the default)\n\
      --recurse-limit    Limit recursion while demangling (the default)\n\
      --no-recurse-limit Do not limit recursion while demangling\n\
  -D, --dynamic          List the dynamic symbols\n\
      --defined-only     Only defined symbols\n\
  -e                     (ignored)\n\
  -f, --format=FORMAT    bsd (the default), sysv, posix or just-symbols\n\
  -g, --extern-only      Only external symbols\n\
      --ifunc-chars=CHARS  Letters for global and local indirect functions\n\
  -j, --just-symbols     The same as --format=just-symbols\n\
  -l, --line-numbers     Add source file and line to each symbol\n\
  -n, --numeric-sort     Sort by address\n\
  -o                     The same as -A\n\
  -p, --no-sort          Keep the order of the symbol table\n\
  -P, --portability      The same as --format=posix\n\
  -r, --reverse-sort     Reverse the order\n\
      --plugin NAME      Accepted; no plug-in is loaded\n\
  -S, --print-size       Print the size of defined symbols\n\
  -s, --print-armap      Show the index of archives\n\
      --quiet            Say nothing about files without symbols\n\
      --size-sort        Sort by size\n\
      --special-syms     Include target-special symbols\n\
      --synthetic        Include synthetic symbols\n\
  -t, --radix=RADIX      Print values in this radix: d, o or x\n\
      --target=TARGET    Read the files as this object format\n\
  -u, --undefined-only   Only undefined symbols\n\
      --with-symbol-versions     Show symbol versions (the default)\n\
      --without-symbol-versions  Show names without versions\n\
  -X 32_64               (accepted)\n\
  @FILE                  Take more options from FILE\n\
  -h, --help             Show this text\n\
  -V, --version          Show the program's version\n\
\n"));
  list_supported_targets(program_name, stream);
  if (status == 0) fprintf(stream, _("Report bugs to %s\n"), kBugReportAddress);
  xexit(status);
}

void set_format(const char* word) {
  switch (*word) {
    case 'b':
    case 'B': options.format = OutputFormat::bsd; break;
    case 's':
    case 'S': options.format = OutputFormat::sysv; break;
    case 'p':
    case 'P': options.format = OutputFormat::posix; break;
    case 'j':
    case 'J': options.format = OutputFormat::just_symbols; break;
    default: fatal(_("%s: invalid output format"), word);
  }
}

void set_radix(const char* word) {
  switch (*word) {
    case 'o':
    case 'd':
    case 'x': options.radix = *word; break;
    default: fatal(_("%s: invalid radix"), word);
  }
}

void list_object(xof* abfd, xof* archive) {
  std::vector<xof_symbol*> symbols;
  xof_symbol* synthetic = nullptr;
  if (read_symbols(abfd, symbols, synthetic)) print_symbols(abfd, archive, select_symbols(abfd, symbols));
  free(synthetic);
}

// An archive inside an archive (a thin archive may name whole archives)
// is listed member by member; a chain of them ends somewhere.
constexpr int kMaxArchiveNesting = 16;

void list_members(xof* archive, int depth) {
  const char* archive_name = xof_get_filename(archive);
  xof* member = nullptr;
  while (true) {
    xof_set_error(XOF_ERR_NONE);
    member = xof_openr_next_archived_file(archive, member);
    if (!member) {
      if (xof_get_error() != XOF_ERR_NO_MORE_ARCHIVED_FILES) xof_fatal(archive_name);
      return;
    }
    char** matching = nullptr;
    if (xof_check_format(member, XOF_FORMAT_ARCHIVE)) {
      if (depth < kMaxArchiveNesting)
        list_members(member, depth + 1);
      else
        non_fatal(_("%s: archives nested too deeply"), archive_aware_name(member));
    } else if (xof_check_format_matches(member, XOF_FORMAT_OBJECT, &matching)) {
      set_print_width(member);
      print_archive_member(archive_name, xof_get_filename(member));
      list_object(member, archive);
      forget_line_caches();
    } else {
      xof_nonfatal(archive_aware_name(member));
      if (xof_get_error() == XOF_ERR_FILE_AMBIGUOUSLY_RECOGNIZED) list_matching_formats(matching);
    }
  }
}

void list_archive(xof* archive) {
  print_archive_filename(xof_get_filename(archive));
  if (options.print_armap) print_archive_index(archive);
  list_members(archive, 1);
}

// False when the file could not be listed.
bool list_file(const char* filename) {
  int64_t size = get_file_size(filename);
  // The size check is silent about empty files; a failure must not be.
  if (size == 0) non_fatal(_("'%s': file is empty"), filename);
  if (size < 1) return false;
  xof* abfd = xof_openr(filename, options.target ? options.target : "plugin");
  if (!abfd) {
    xof_nonfatal(filename);
    return false;
  }
  if (options.line_numbers) xof_set_file_flags(abfd, xof_get_file_flags(abfd) | XOF_KEEP_LINE_INFO);
  bool listed = true;
  char** matching = nullptr;
  if (xof_check_format(abfd, XOF_FORMAT_ARCHIVE)) {
    list_archive(abfd);
  } else if (xof_check_format_matches(abfd, XOF_FORMAT_OBJECT, &matching)) {
    set_print_width(abfd);
    print_object_filename(filename);
    list_object(abfd, nullptr);
  } else {
    xof_nonfatal(filename);
    if (xof_get_error() == XOF_ERR_FILE_AMBIGUOUSLY_RECOGNIZED) list_matching_formats(matching);
    listed = false;
  }
  forget_line_caches();
  if (!xof_close(abfd)) xof_fatal(filename);
  return listed;
}

enum LongOnly {
  kDefinedOnly = 256,
  kIfuncChars,
  kNoDemangle,
  kNoRecurseLimit,
  kPlugin,
  kQuiet,
  kRecurseLimit,
  kSizeSort,
  kSpecialSyms,
  kSynthetic,
  kTarget,
  kWithVersions,
  kWithoutVersions,
};

const struct option kLongOptions[] = {
    {"debug-syms", no_argument, nullptr, 'a'},
    {"demangle", optional_argument, nullptr, 'C'},
    {"dynamic", no_argument, nullptr, 'D'},
    {"extern-only", no_argument, nullptr, 'g'},
    {"format", required_argument, nullptr, 'f'},
    {"help", no_argument, nullptr, 'h'},
    {"ifunc-chars", required_argument, nullptr, kIfuncChars},
    {"just-symbols", no_argument, nullptr, 'j'},
    {"line-numbers", no_argument, nullptr, 'l'},
    {"no-cplus", no_argument, nullptr, kNoDemangle},
    {"no-demangle", no_argument, nullptr, kNoDemangle},
    {"no-recurse-limit", no_argument, nullptr, kNoRecurseLimit},
    {"no-recursion-limit", no_argument, nullptr, kNoRecurseLimit},
    {"no-sort", no_argument, nullptr, 'p'},
    {"numeric-sort", no_argument, nullptr, 'n'},
    {"plugin", required_argument, nullptr, kPlugin},
    {"portability", no_argument, nullptr, 'P'},
    {"print-armap", no_argument, nullptr, 's'},
    {"print-file-name", no_argument, nullptr, 'o'},
    {"print-size", no_argument, nullptr, 'S'},
    {"quiet", no_argument, nullptr, kQuiet},
    {"radix", required_argument, nullptr, 't'},
    {"recurse-limit", no_argument, nullptr, kRecurseLimit},
    {"recursion-limit", no_argument, nullptr, kRecurseLimit},
    {"reverse-sort", no_argument, nullptr, 'r'},
    {"size-sort", no_argument, nullptr, kSizeSort},
    {"special-syms", no_argument, nullptr, kSpecialSyms},
    {"synthetic", no_argument, nullptr, kSynthetic},
    {"target", required_argument, nullptr, kTarget},
    {"defined-only", no_argument, nullptr, kDefinedOnly},
    {"undefined-only", no_argument, nullptr, 'u'},
    {"version", no_argument, nullptr, 'V'},
    {"with-symbol-versions", no_argument, nullptr, kWithVersions},
    {"without-symbol-versions", no_argument, nullptr, kWithoutVersions},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

int main(int argc, char** argv) {
  setlocale(LC_COLLATE, "");
  tool_start_xof(&argc, &argv);
  options.demangle_flags = kDemangleDefaults;
  int c;
  while ((c = getopt_long(argc, argv, "aABCDef:gHhjJlnopPrSst:uvVvX:", kLongOptions, nullptr)) != EOF) {
    switch (c) {
      case 'a': options.debug_syms = true; break;
      case 'B': options.format = OutputFormat::bsd; break;
      case 'C':
        options.demangle = true;
        if (optarg) select_demangling_style(optarg);
        break;
      case kNoRecurseLimit: options.demangle_flags |= kDemangleNoRecurseLimit; break;
      case kRecurseLimit: options.demangle_flags &= ~kDemangleNoRecurseLimit; break;
      case 'D': options.dynamic = true; break;
      case 'e': break;  // accepted for compatibility; it changes nothing
      case 'f': set_format(optarg); break;
      case 'g': options.external_only = true; break;
      case 'H':
      case 'h': usage(stdout, 0);
      case 'l': options.line_numbers = true; break;
      case 'v':
      case 'n': options.sort = SortMode::numeric; break;
      case 'p': options.sort = SortMode::none; break;
      case kSizeSort: options.sort = SortMode::size; break;
      case 'j': options.format = OutputFormat::just_symbols; break;
      case 'P': options.format = OutputFormat::posix; break;
      case 'r': options.reverse = true; break;
      case 's': options.print_armap = true; break;
      case 'A':
      case 'o': options.filename_per_symbol = true; break;
      case 'S': options.print_size = true; break;
      case 't': set_radix(optarg); break;
      case 'u': options.undefined_only = true; break;
      case kDefinedOnly: options.defined_only = true; break;
      case 'V': print_version("symls");
      case 'X':
        if (strcmp(optarg, "32_64") != 0) fatal(_("Only -X 32_64 is supported"));
        break;
      case kNoDemangle: options.demangle = false; break;
      case kQuiet: options.quiet = true; break;
      case kSpecialSyms: options.special_syms = true; break;
      case kSynthetic: options.synthetic = true; break;
      case kTarget: options.target = optarg; break;
      case kPlugin: break;
      case kIfuncChars: options.ifunc_chars = optarg; break;
      case kWithVersions: options.with_symbol_versions = true; break;
      case kWithoutVersions: options.with_symbol_versions = false; break;
      default: usage(stderr, 1);
    }
  }

  if (options.undefined_only && options.sort == SortMode::size) {
    non_fatal(_("Using the --size-sort and --undefined-only options together"));
    non_fatal(_("will produce no output, since undefined symbols have no size."));
    return 0;
  }

  // The status counts the files that failed; a status is one byte, so
  // 256 failures must not read as success.
  int failures = 0;
  if (optind == argc) {
    failures += !list_file("a.out");
  } else {
    options.filename_per_file = argc - optind > 1;
    for (; optind < argc; ++optind) failures += !list_file(argv[optind]);
  }
  return failures > 255 ? 255 : failures;
}
