/*
 * Turns the linker's command line into the shared LinkOptions record and into input-file, group
 * and address statements. Two pre-scans run first: choose_emulation picks the emulation from
 * KNITEMULATION and -m words, and choose_sysroot settles the sysroot. parse_arguments needs
 * current_emulation() set by then. It builds getopt tables from option_table() plus the
 * emulation's additions and rewrites a few words. Each parsed option goes first to the emulation's
 * handler and otherwise to handle_option. A file-local ParseState records facts that span options,
 * such as group depth and -r versus -shared/-pie, and end_of_parse reconciles them once every word
 * is read.
 */
#include "options.h"

#include <getopt.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "emulation.h"
#include "link_options.h"
#include "msg.h"
#include "option_table.h"
#include "parser.h"
#include "script_files.h"
#include "stmt.h"

namespace knit {

namespace {

// Whether the option being handled was matched by its long name.
bool g_longindex_was_long = false;

// Facts gathered while parsing that later options or end_of_parse need. It lives in a
// function-local static reached through parse_state(), so it persists across calls and nothing
// here resets it.
struct ParseState {
  bool any_input = false;
  // Number of --start-group options not yet matched by an --end-group; end_of_parse closes any
  // left open.
  int group_depth = 0;
  bool saw_relocatable = false;
  const char* shared_or_pie = nullptr;  // "-shared" or "-pie" once given
  // Each --defsym gets the next number, starting at 1, which is passed on to parse_defsym.
  int defsym_count = 0;
  // True only when the whole command line is a single "-v" or "-V".
  bool only_version = false;
};

// The static is constructed on the first call, and every caller after that shares the same object.
ParseState& parse_state() {
  static ParseState state;
  return state;
}

// The long name as the parser matches it: "sysroot=<DIRECTORY>" is "sysroot".
std::string matched_name(const char* name) {
  std::string text = name;
  size_t equals = text.find('=');
  // With no '=', the whole name is returned unchanged, so "library" stays "library" and
  // "library=<NAME>" becomes "library".
  return equals == std::string::npos ? text : text.substr(0, equals);
}

// Base 0 lets strtoul accept decimal, "0x" hex and leading-zero octal: "16", "0x10" and "020" all
// give 16. Empty text, trailing characters and out-of-range values are reported.
unsigned long parse_number(const char* text) {
  char* end = nullptr;
  // strtoul sets errno only on failure, so a stale value left by an earlier call would otherwise
  // flag a good number.
  errno = 0;
  unsigned long value = std::strtoul(text, &end, 0);
  if (end == text || *end != '\0' || errno) knit_message("%F%P: invalid number `%s'\n", text);
  return value;
}

// Always base 16, so "1000" means 0x1000 (4096); strtoull also accepts an optional "0x" prefix in
// this base, so "0x1000" gives the same value.
uint64_t parse_hex(const char* text) {
  char* end = nullptr;
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 16);
  if (end == text || *end != '\0' || errno) knit_message("%F%P: invalid hex number `%s'\n", text);
  return value;
}

// Records a start address for a section or a segment name. Repeating the option for the same name
// and kind overwrites the stored address, so the last one wins: "-Ttext 1000 -Ttext 2000" leaves
// one .text entry at 0x2000.
void add_section_start(const std::string& name, const char* address, bool segment) {
  LinkOptions& options = link_options();
  uint64_t value = parse_hex(address);
  // Matches on both name and kind, so a section and a segment with the same name are kept as
  // separate entries.
  for (SectionStart& start : options.section_starts) {
    if (start.name == name && start.segment == segment) {
      start.address = value;
      return;
    }
  }
  options.section_starts.push_back(SectionStart{name, value, segment, false});
  // Segment entries stay in section_starts only; a section also gets an address statement built
  // from the parsed value.
  if (!segment) stmt_add_address(name, expr_integer(value, "", ScriptPos{}), false);
}

// Creates the input statement with the current -b target and a snapshot of the input flags.
// Position-dependent options such as --whole-archive, --as-needed or "-a archive" therefore affect
// only the files that follow them.
InputFileStatement* add_input(const std::string& name, InputMode mode) {
  LinkOptions& options = link_options();
  InputFileStatement* input = stmt_add_input_file(name, mode, options.input_target);
  const InputFlags& flags = options.input_flags;
  input->whole_archive = flags.whole_archive;
  input->as_needed = flags.as_needed;
  input->add_needed = flags.add_needed;
  input->dynamic = flags.dynamic;
  input->sysrooted = flags.sysrooted;
  // Any input added this way, whether from a file name, -l or -R on a file, makes
  // have_input_files() true.
  parse_state().any_input = true;
  return input;
}

// Appends path to a colon-separated list unless an element equal to it is already there. With list
// "/a:/b", adding "/b" changes nothing, while adding "/a/lib" gives "/a:/b:/a/lib". An empty list
// skips the scan and becomes just the path.
void append_rpath(std::string& list, const char* path) {
  std::string element = path;
  size_t start = 0;
  // After the last element, start is one past size and the loop ends; a list ending in ':' has its
  // empty last element checked when start equals size.
  while (start <= list.size() && !list.empty()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (list.compare(start, end - start, element) == 0 && end - start == element.size()) return;
    // Steps past the colon to the next element.
    start = end + 1;
  }
  if (!list.empty()) list += ":";
  list += element;
}

// Switches to relocatable output and turns off constructor building, read-only text, demand paging
// and dynamic linking. grouped is set when the 'r' letter came from a bundle such as "-sr", which
// is reported as unrecognised.
void set_relocatable(const char* word, bool grouped) {
  LinkOptions& options = link_options();
  ParseState& state = parse_state();
  if (grouped) knit_message("%F%P: unrecognised option: %s\n", word);
  // Rejects -r after -shared or -pie; set_shared_or_pie checks the reverse order through
  // saw_relocatable, so the pair is caught whichever comes first.
  if (state.shared_or_pie) knit_message("%F%P: -r and %s may not be used together\n", state.shared_or_pie);
  state.saw_relocatable = true;
  options.kind = LinkKind::Relocatable;
  options.build_constructors = false;
  options.text_read_only = false;
  options.demand_paged = false;
  options.dynamic_link = false;
}

// Selects shared or position-independent output; the emulation must report shared support. If both
// options are given, the later one sets the kind.
void set_shared_or_pie(bool shared) {
  LinkOptions& options = link_options();
  ParseState& state = parse_state();
  const char* name = shared ? "-shared" : "-pie";
  if (state.saw_relocatable) knit_message("%F%P: -r and %s may not be used together\n", name);
  if (!current_emulation()->params->supports_shared)
    knit_message(shared ? "%F%P: -shared not supported\n" : "%F%P: -pie not supported\n");
  // Kept so that a later -r can name the option it conflicts with.
  state.shared_or_pie = name;
  options.kind = shared ? LinkKind::Shared : LinkKind::Pie;
}

struct Keyword {
  const char* word;
  int value;
};

// Returns the value paired with the first word equal to text, comparing case-insensitively with
// strcasecmp when ignore_case is set. On no match, *out is left untouched and false is returned so
// the caller can report the bad word.
template <typename T>
bool choose(const char* text, std::initializer_list<std::pair<const char*, T>> choices, T* out,
            bool ignore_case = false) {
  for (const auto& [word, value] : choices) {
    if ((ignore_case ? strcasecmp(text, word) : std::strcmp(text, word)) == 0) {
      *out = value;
      return true;
    }
  }
  return false;
}

// Generic handling of one option (after the emulation declined it).
void handle_option(int code, const char* arg, const char* word, bool grouped) {
  LinkOptions& options = link_options();
  ParseState& state = parse_state();
  MessageState& messages = message_state();
  // code is a short letter or a kOpt constant from the option table. arg is the parser's optarg,
  // null when an optional argument is absent. word is the raw command-line word, used in messages,
  // and grouped comes from parse_arguments.
  switch (code) {
    // Non-option words reach this case, as do the words after "--".
    case kOptFileName:
      add_input(arg, InputMode::File);
      break;
    case 'a':
      // "archive" makes the following inputs static and "shared" or "default" makes them dynamic,
      // until the next such option.
      if (std::strcmp(arg, "archive") == 0) options.input_flags.dynamic = false;
      else if (std::strcmp(arg, "shared") == 0 || std::strcmp(arg, "default") == 0) options.input_flags.dynamic = true;
      else knit_message("%F%P: unrecognized -a option `%s'\n", arg);
      break;
    case 'A': {
      std::string lower = arg;
      // Characters go through unsigned char before tolower to avoid negative values. "-A FOO -A
      // Bar" yields "foo:bar".
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!options.architecture_suffixes.empty()) options.architecture_suffixes += ":";
      options.architecture_suffixes += lower;
      break;
    }
    case 'b': options.input_target = arg; break;
    case 'c': parse_script_file_searched(ScriptKind::MriScript, arg, ScriptHow::Plain); break;
    case 'd': options.force_common_definition = true; break;
    case kOptDependencyFile: options.dependency_file = arg; break;
    case kOptForceGroupAllocation: options.force_group_allocation = true; break;
    case 'e':
      options.entry_symbol = arg;
      options.entry_from_command_line = true;
      break;
    case 'E': options.export_dynamic = true; break;
    case kOptNoExportDynamic: options.export_dynamic = false; break;
    case kOptNonContiguousRegions: options.non_contiguous_regions = true; break;
    case kOptNonContiguousRegionsWarnings: options.non_contiguous_regions_warnings = true; break;
    case kOptEB: options.endian_big = true; options.endian_little = false; break;
    case kOptEL: options.endian_little = true; options.endian_big = false; break;
    case 'f': options.auxiliary_filter = arg; break;
    case 'F': options.filter = arg; break;
    case 'g': break;
    // parse_number accepts decimal, hex and octal, so "-G 0x8" and "-G 8" give the same size.
    case 'G': options.gpsize = static_cast<long>(parse_number(arg)); break;
    case 'h':
      // An empty -h after an earlier one keeps the previous name. An empty first -h is stored, and
      // end_of_parse then drops it.
      if (*arg == '\0' && options.soname_given) {
        knit_message("%P: SONAME must not be empty string; keeping previous one\n");
        break;
      }
      options.soname = arg;
      options.soname_given = true;
      break;
    case 'I': options.interpreter = arg; break;
    case kOptNoDynamicLinker: options.no_dynamic_linker = true; break;
    case 'l': add_input(arg, InputMode::Library); break;
    case 'L': options.search_dirs_from_command_line.push_back(arg); break;
    case kOptSysroot: break;  // taken by the pre-scan
    case 'm': break;          // taken by the pre-scan
    case 'M':
      // settle_map_file_name leaves the name "-" exactly as it is.
      options.map_file = "-";
      options.map_requested = true;
      break;
    // -n keeps text read-only while -N makes it writable; both turn off demand paging and dynamic
    // linking.
    case 'n':
      options.demand_paged = false;
      options.text_read_only = true;
      options.dynamic_link = false;
      break;
    case 'N':
      options.text_read_only = false;
      options.demand_paged = false;
      options.dynamic_link = false;
      break;
    // Restores read-only text and demand paging but leaves dynamic_link as -n or -N set it.
    case kOptNoOmagic:
      options.text_read_only = true;
      options.demand_paged = true;
      break;
    case 'o':
      options.output_name = arg;
      options.output_name_from_command_line = true;
      break;
    case kOptOutImplib: options.out_implib = arg; break;
    case 'O': break;
    case kOptPlugin: options.plugins.push_back(arg); break;
    case kOptPluginOpt:
      if (options.plugins.empty()) knit_message("%F%P: bad -plugin-opt option\n");
      // Each option attaches to the most recently given --plugin: "--plugin a.so --plugin-opt x"
      // pairs x with a.so.
      options.plugin_options.emplace_back(options.plugins.back(), arg);
      break;
    case kOptIgnore:
    case kOptMapWholeFiles:
    case kOptNoMapWholeFiles:
      break;
    case 'q': options.emit_relocs = true; break;
    case 'r': set_relocatable(word, grouped); break;
    case 'R': {
      struct stat st;
      // An existing non-directory is read only for its symbols; a directory or a path that stat
      // cannot reach is added to the rpath instead.
      if (stat(arg, &st) == 0 && !S_ISDIR(st.st_mode))
        add_input(arg, InputMode::JustSymbols);
      else
        append_rpath(options.rpath, arg);
      break;
    }
    case 's': options.strip = StripMode::All; break;
    case 'S': options.strip = StripMode::Debugger; break;
    case kOptStripDiscarded: options.strip_discarded = true; break;
    case kOptNoStripDiscarded: options.strip_discarded = false; break;
    case 't':
      options.trace = true;
      // Counts repeated -t options while trace records that at least one was given.
      ++options.trace_count;
      break;
    case 'T': parse_script_file_searched(ScriptKind::Script, arg, ScriptHow::Explicit); break;
    case kOptDefaultScript: options_default_script() = arg; break;
    case 'u': options.undefined_symbols.push_back(arg); break;
    case kOptRequireDefined: options.require_defined.push_back(arg); break;
    case kOptUnique:
      // Without an argument, only orphan sections are made unique; each argument is collected as a
      // pattern.
      if (arg) options.unique_patterns.push_back(arg);
      else options.unique_orphans = true;
      break;
    case kOptUr:
      set_relocatable(word, false);
      // set_relocatable clears build_constructors, so it must be set back after that call, not
      // before.
      options.build_constructors = true;
      break;
    case 'v':
      print_version_line(stdout);
      options.version_requested = true;
      // "--version", matched by its long name, prints full version details and exits with 0. A
      // short -v prints only the version line and parsing continues.
      if (g_longindex_was_long) {
        print_version(stdout);
        knit_exit(0);
      }
      break;
    case 'V':
      print_version_line(stdout);
      print_emulations(stdout);
      options.version_requested = true;
      break;
    case 'x': options.discard = DiscardMode::All; break;
    case 'X': options.discard = DiscardMode::Locals; break;
    case kOptDiscardNone: options.discard = DiscardMode::None; break;
    case 'y': options.trace_symbols.push_back(arg); break;
    case 'Y': {
      // A leading "P," is removed: "-Y P,/usr/lib:/lib" stores "/usr/lib:/lib", which end_of_parse
      // splits into search directories.
      const char* path = std::strncmp(arg, "P,", 2) == 0 ? arg + 2 : arg;
      options.solaris_path = path;
      break;
    }
    case '(':
      stmt_enter_group();
      ++state.group_depth;
      break;
    case ')':
      // A close with no open group is reported before stmt_leave_group is called.
      if (state.group_depth == 0) knit_message("%F%P: group ended before it began (--help for usage)\n");
      stmt_leave_group();
      --state.group_depth;
      break;
    case kOptAcceptUnknownInputArch: options.accept_unknown_input_arch = true; break;
    case kOptNoAcceptUnknownInputArch: options.accept_unknown_input_arch = false; break;
    case kOptAddNeeded: options.input_flags.add_needed = true; break;
    case kOptNoAddNeeded: options.input_flags.add_needed = false; break;
    case kOptAsNeeded: options.input_flags.as_needed = true; break;
    case kOptNoAsNeeded: options.input_flags.as_needed = false; break;
    // The four accepted words are only validated here and change no option.
    case kOptAssert:
      if (std::strcmp(arg, "definitions") && std::strcmp(arg, "nodefinitions") &&
          std::strcmp(arg, "nosymbolic") && std::strcmp(arg, "pure-text"))
        knit_message("%F%P: unrecognized -assert option `%s'\n", arg);
      break;
    case kOptCallShared: options.input_flags.dynamic = true; break;
    case kOptNonShared: options.input_flags.dynamic = false; break;
    // --no-symbolic clears both symbolic modes, while the positive forms each set one.
    case kOptNoSymbolic: options.symbolic = options.symbolic_functions = false; break;
    case kOptSymbolic: options.symbolic = true; break;
    case kOptSymbolicFunctions: options.symbolic_functions = true; break;
    case kOptCheckSections:
      options.check_sections = true;
      // check_sections_given records an explicit choice, so end_of_parse does not turn checking
      // off for -r.
      options.check_sections_given = true;
      break;
    case kOptNoCheckSections:
      options.check_sections = false;
      options.check_sections_given = true;
      break;
    case kOptCref: options.cref = true; break;
    case kOptDefsym:
      // Pre-increment gives the first --defsym number 1, the second 2, and so on.
      parse_defsym(arg, static_cast<unsigned>(++state.defsym_count));
      break;
    case kOptDemangle:
      // The style is only validated and not stored; with or without an argument, demangling is
      // turned on.
      if (arg) {
        static const char* const styles[] = {"auto", "gnu-v3", "java", "gnat", "dlang", "rust"};
        bool known = false;
        for (const char* style : styles) known = known || std::strcmp(arg, style) == 0;
        if (!known) knit_message("%F%P: unknown demangling style `%s'\n", arg);
      }
      messages.demangle = true;
      break;
    case kOptDisableMultipleAbsDefs: options.disable_multiple_abs_defs = true; break;
    case kOptEmbeddedRelocs: break;
    case kOptFatalWarnings: messages.fatal_warnings = true; break;
    case kOptNoFatalWarnings: messages.fatal_warnings = false; break;
    case kOptFini: options.fini_symbol = arg; break;
    case kOptForceExeSuffix: options.force_exe_suffix = true; break;
    case kOptGcSections: options.gc_sections = true; break;
    case kOptNoGcSections: options.gc_sections = false; break;
    case kOptPrintGcSections: options.print_gc_sections = true; break;
    case kOptNoPrintGcSections: options.print_gc_sections = false; break;
    case kOptGcKeepExported: options.gc_keep_exported = true; break;
    case kOptHashSize: {
      char* end = nullptr;
      unsigned long size = std::strtoul(arg, &end, 0);
      // Empty text, trailing characters and zero are all rejected, and hash_size then keeps its
      // earlier value.
      if (end == arg || *end != '\0' || size == 0)
        knit_message("%X%P: --hash-size needs a numeric argument\n");
      else
        options.hash_size = size;
      break;
    }
    case kOptHelp:
      print_help(stdout);
      knit_exit(0);
    case kOptInit: options.init_symbol = arg; break;
    case kOptMap:
      options.map_file = arg;
      options.map_requested = true;
      break;
    case kOptNoDefineCommon: options.inhibit_common_definition = true; break;
    case kOptNoDemangle: messages.demangle = false; break;
    case kOptNoKeepMemory: options.keep_memory = false; break;
    case kOptNoUndefined: options.no_undefined = true; break;
    case kOptAllowShlibUndefined: options.allow_shlib_undefined = 1; break;
    case kOptNoAllowShlibUndefined: options.allow_shlib_undefined = 0; break;
    case kOptAllowMultipleDefinition: options.allow_multiple_definition = true; break;
    case kOptErrorHandlingScript: options.error_handling_script = arg; break;
    case kOptNoUndefinedVersion: options.allow_undefined_version = false; break;
    case kOptDefaultSymver: options.default_symver = true; break;
    case kOptDefaultImportedSymver: options.default_imported_symver = true; break;
    case kOptNoWarnMismatch: options.warn_mismatch = false; break;
    case kOptNoWarnSearchMismatch: options.warn_search_mismatch = false; break;
    case kOptNoWholeArchive: options.input_flags.whole_archive = false; break;
    case kOptNoinhibitExec: options.noinhibit_exec = true; break;
    case kOptNostdlib: options.nostdlib = true; break;
    case kOptOformat: options.oformat = arg; break;
    case kOptPrintOutputFormat: options.print_output_format = true; break;
    case kOptPrintSysroot:
      // Prints the sysroot already resolved by choose_sysroot, then a newline; an empty sysroot
      // prints only the newline.
      if (!options.sysroot.empty()) std::printf("%s", options.sysroot.c_str());
      std::printf("\n");
      knit_exit(0);
    case kOptReduceMemoryOverheads:
      options.keep_memory = false;
      // A size is supplied only when none was set before: "--hash-size=31
      // --reduce-memory-overheads" keeps 31, but a --hash-size given afterwards still replaces
      // 1021.
      if (options.hash_size == 0) options.hash_size = 1021;
      break;
    case kOptRelax: options.relax = true; break;
    case kOptNoRelax: options.relax = false; break;
    case kOptRetainSymbolsFile: options.retain_symbols_file = arg; break;
    case kOptRpath: append_rpath(options.rpath, arg); break;
    case kOptRpathLink:
      // Unlike --rpath, which goes through append_rpath, --rpath-link appends every path even when
      // it repeats.
      if (!options.rpath_link.empty()) options.rpath_link += ":";
      options.rpath_link += arg;
      break;
    case kOptShared: set_shared_or_pie(true); break;
    case kOptPie: set_shared_or_pie(false); break;
    case kOptNoPie:
      // Only undoes -pie; after -shared the kind stays Shared.
      if (options.kind == LinkKind::Pie) options.kind = LinkKind::Executable;
      break;
    case kOptSortCommon:
      // With no argument the order is descending.
      if (!arg || std::strcmp(arg, "descending") == 0) options.sort_common = SortCommon::Descending;
      else if (std::strcmp(arg, "ascending") == 0) options.sort_common = SortCommon::Ascending;
      else knit_message("%F%P: invalid common section sorting option: %s\n", arg);
      break;
    case kOptSortSection:
      if (std::strcmp(arg, "name") == 0) options.sort_section = SortSection::Name;
      else if (std::strcmp(arg, "alignment") == 0) options.sort_section = SortSection::Alignment;
      else knit_message("%F%P: invalid section sorting option: %s\n", arg);
      break;
    case kOptSpareDynamicTags: options.spare_dynamic_tags = static_cast<unsigned>(std::strtoul(arg, nullptr, 0)); break;
    case kOptSplitByFile:
      options.split_by_file = true;
      // Without an argument the size is 1. --split-by-reloc likewise falls back to 32768.
      options.split_by_file_size = arg ? parse_number(arg) : 1;
      break;
    case kOptSplitByReloc:
      options.split_by_reloc = true;
      options.split_by_reloc_count = arg ? static_cast<uint32_t>(parse_number(arg)) : 32768;
      break;
    case kOptStats: options.stats = true; break;
    case kOptTargetHelp: {
      // Each emulation that supplies list_options prints its own options, not just the current
      // emulation.
      for (const Emulation& emulation : emulations())
        if (emulation.list_options) emulation.list_options(emulation, stdout);
      knit_exit(0);
    }
    case kOptTaskLink:
      set_relocatable(word, false);
      options.build_constructors = true;
      break;
    case kOptTraditionalFormat: options.traditional_format = true; break;
    case kOptSectionStart: {
      // The split is at the first '=': "--section-start=.mysec=0x1000" gives name ".mysec" and
      // address "0x1000", which parse_hex reads as 0x1000. An empty name or an empty address is
      // rejected.
      const char* equals = std::strchr(arg, '=');
      if (!equals) knit_message("%F%P: invalid argument to option \"--section-start\"\n");
      std::string name(arg, equals);
      if (name.empty() || equals[1] == '\0')
        knit_message("%F%P: missing argument(s) to option \"--section-start\"\n");
      add_section_start(name, equals + 1, false);
      break;
    }
    // These map to fixed section names. The -segment forms below are stored as segment entries,
    // which get no address statement.
    case kOptTbss: add_section_start(".bss", arg, false); break;
    case kOptTdata: add_section_start(".data", arg, false); break;
    case kOptTtext: add_section_start(".text", arg, false); break;
    case kOptTtextSegment: add_section_start("text-segment", arg, true); break;
    case kOptTrodataSegment: add_section_start("rodata-segment", arg, true); break;
    case kOptTldataSegment: add_section_start("ldata-segment", arg, true); break;
    case kOptUnresolvedSymbols:
      // Matching is case-sensitive here, unlike --orphan-handling.
      if (!choose<UnresolvedSymbols>(arg,
                                     {{"ignore-all", UnresolvedSymbols::IgnoreAll},
                                      {"report-all", UnresolvedSymbols::ReportAll},
                                      {"ignore-in-object-files", UnresolvedSymbols::IgnoreInObjectFiles},
                                      {"ignore-in-shared-libs", UnresolvedSymbols::IgnoreInSharedLibs}},
                                     &options.unresolved))
        knit_message("%F%P: bad --unresolved-symbols option: %s\n", arg);
      break;
    case kOptVerbose:
      print_version_line(stdout);
      // With no argument the level is 1, and smaller numbers are raised to 1, so "--verbose=0"
      // still gives 1.
      options.verbose = arg ? static_cast<int>(parse_number(arg)) : 1;
      if (options.verbose < 1) options.verbose = 1;
      break;
    case kOptVersionScript:
      parse_script_file_searched(ScriptKind::VersionScript, arg, ScriptHow::Plain);
      break;
    case kOptVersionExportsSection: options.version_exports_section = arg; break;
    // Each dynamic-list variant sets dynamic_list_given, which end_of_parse consults when keeping
    // --export-dynamic-symbol and for -Bsymbolic with -shared.
    case kOptDynamicListData: options.dynamic_list_data = true; options.dynamic_list_given = true; break;
    case kOptDynamicListCppNew: options.dynamic_list_cpp_new = true; options.dynamic_list_given = true; break;
    case kOptDynamicListCppTypeinfo: options.dynamic_list_cpp_typeinfo = true; options.dynamic_list_given = true; break;
    case kOptDynamicList:
      options.dynamic_list_given = true;
      parse_script_file_searched(ScriptKind::DynamicList, arg, ScriptHow::Plain);
      break;
    case kOptExportDynamicSymbol: options.export_dynamic_symbols.push_back(arg); break;
    case kOptExportDynamicSymbolList:
      // Parses the file as a dynamic list but, unlike --dynamic-list, does not set
      // dynamic_list_given.
      parse_script_file_searched(ScriptKind::DynamicList, arg, ScriptHow::Plain);
      break;
    case kOptWarnCommon: options.warn_common = true; break;
    case kOptWarnConstructors: options.warn_constructors = true; break;
    case kOptWarnMultipleGp: options.warn_multiple_gp = true; break;
    case kOptWarnOnce: options.warn_once = true; break;
    case kOptWarnSectionAlign: options.warn_section_align = true; break;
    case kOptWarnTextrel: options.warn_textrel = true; break;
    case kOptWarnAlternateEm: options.warn_alternate_em = true; break;
    case kOptWarnUnresolvedSymbols: options.unresolved_as_warnings = true; break;
    case kOptErrorUnresolvedSymbols: options.unresolved_as_warnings = false; break;
    case kOptWholeArchive: options.input_flags.whole_archive = true; break;
    case kOptWrap: options.wrap_symbols.push_back(arg); break;
    case kOptIgnoreUnresolvedSymbol: options.ignore_unresolved.push_back(arg); break;
    // Saves a copy of the input flags; --pop-state restores the most recent copy. "--push-state
    // --as-needed -lfoo --pop-state" limits --as-needed to foo.
    case kOptPushState: options.pushed_states.push_back(options.input_flags); break;
    case kOptPopState:
      if (options.pushed_states.empty()) knit_message("%F%P: no state pushed before popping\n");
      options.input_flags = options.pushed_states.back();
      options.pushed_states.pop_back();
      break;
    case kOptPrintMemoryUsage: options.print_memory_usage = true; break;
    case kOptOrphanHandling:
      // The final true makes the match case-insensitive, so "WARN" selects Warn.
      if (!choose<OrphanHandling>(arg,
                                  {{"place", OrphanHandling::Place},
                                   {"warn", OrphanHandling::Warn},
                                   {"error", OrphanHandling::Error},
                                   {"discard", OrphanHandling::Discard}},
                                  &options.orphan_handling, true))
        knit_message("%F%P: invalid argument to option \"--orphan-handling\"\n");
      break;
    case kOptPrintMapDiscarded: options.print_map_discarded = true; break;
    case kOptNoPrintMapDiscarded: options.print_map_discarded = false; break;
    case kOptCtfVariables: options.ctf_variables = true; break;
    case kOptNoCtfVariables: options.ctf_variables = false; break;
    case kOptCtfShareTypes:
      if (std::strcmp(arg, "share-unconflicted") == 0) options.ctf_share_duplicated = false;
      else if (std::strcmp(arg, "share-duplicated") == 0) options.ctf_share_duplicated = true;
      else knit_message("%F%P: bad --ctf-share-types option: %s\n", arg);
      break;
    // Any code not listed here, including emulation-specific codes the emulation's handler
    // declined, ends up here.
    default:
      KNIT_INTERNAL_ERROR();
  }
}

// Map-file name rules: "%" expansion and directories.
void settle_map_file_name() {
  LinkOptions& options = link_options();
  // Runs only when -M or --Map asked for a map.
  if (!options.map_requested) return;
  std::string& name = options.map_file;
  if (name.empty()) {
    knit_message("%P: no file/directory name provided for map output; ignored\n");
    options.map_requested = false;
    return;
  }
  // A "-" name skips every rule below.
  if (name == "-") return;
  size_t percent = name.find('%');
  // A '%' is replaced by the output name, and the text after the first '%' is kept as a suffix, or
  // ".map" if there is none. With -o a.out, "--Map=%.txt" becomes "a.out.txt" and "--Map=out/%"
  // becomes "out/a.out.map".
  if (percent != std::string::npos) {
    std::string rest = name.substr(percent + 1);
    name = name.substr(0, percent) + options.output_name + (rest.empty() ? ".map" : rest);
    return;
  }
  struct stat st;
  // A path that does not exist yet is kept as written; only other stat errors are reported.
  if (stat(name.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      note_system_error(errno);
      knit_message("%P: cannot stat linker map file: %E\n");
    }
    return;
  }
  // For a directory, the output's base name plus ".map" goes inside it. "--Map=maps" with "-o
  // build/prog" gives "maps/prog.map", and "maps/" does not produce a double slash.
  if (S_ISDIR(st.st_mode)) {
    std::string base = options.output_name;
    size_t slash = base.rfind('/');
    if (slash != std::string::npos) base = base.substr(slash + 1);
    name += (name.back() == '/' ? "" : "/") + base + ".map";
  } else if (!S_ISREG(st.st_mode)) {
    knit_message("%P: linker map file is not a regular file\n");
    options.map_requested = false;
  }
}

// Runs once after every word, including the trailing file names. The map name is settled here
// because '%' and directory names depend on -o, which may come after --Map.
void end_of_parse() {
  LinkOptions& options = link_options();
  ParseState& state = parse_state();
  settle_map_file_name();
  // An empty soname can only survive here when it came from the first -h.
  if (options.soname_given && options.soname.empty()) {
    knit_message("%P: SONAME must not be empty string; ignored\n");
    options.soname_given = false;
  }
  // Closes each group left open, reporting one message per missing --end-group.
  for (; state.group_depth > 0; --state.group_depth) {
    knit_message("%P: missing --end-group; added as last command line option\n");
    stmt_leave_group();
  }
  // The -Y path is split on ':' and empty elements are skipped: "/a::/b" adds "/a" and "/b" after
  // all -L directories.
  if (!options.solaris_path.empty()) {
    size_t start = 0;
    const std::string& path = options.solaris_path;
    while (start <= path.size()) {
      size_t end = path.find(':', start);
      if (end == std::string::npos) end = path.size();
      if (end > start) options.search_dirs_from_command_line.push_back(path.substr(start, end - start));
      start = end + 1;
    }
  }
  bool relocatable = options.kind == LinkKind::Relocatable;
  // Relocatable links default to no section checking unless --check-sections or
  // --no-check-sections was given.
  if (relocatable && !options.check_sections_given) options.check_sections = false;
  bool executable = options.kind == LinkKind::Executable || options.kind == LinkKind::Pie;
  // --export-dynamic-symbol entries are kept only for a non-relocatable link that is an executable
  // or PIE, or that asked for symbolic binding or a dynamic list. Keeping them forces
  // dynamic_list_given and cancels both symbolic modes; otherwise, as with plain -shared, they are
  // discarded.
  if (!relocatable && (executable || options.symbolic || options.symbolic_functions ||
                       options.dynamic_list_given) &&
      !options.export_dynamic_symbols.empty()) {
    options.dynamic_list_given = true;
    options.symbolic = options.symbolic_functions = false;
  } else {
    options.export_dynamic_symbols.clear();
  }
  // Must follow the step above, which may already have cleared symbolic when export symbols were
  // kept.
  if (options.kind == LinkKind::Shared && options.symbolic) options.dynamic_list_given = false;
  // -F and -f are accepted only for shared output.
  if (options.kind != LinkKind::Shared) {
    if (!options.filter.empty()) knit_message("%F%P: -F may not be used without -shared\n");
    if (!options.auxiliary_filter.empty()) knit_message("%F%P: -f may not be used without -shared\n");
  }
  // -s with -r is lowered to -S. Local symbols are discarded by default only if no -x, -X or
  // --discard-none was given.
  if (relocatable && options.strip == StripMode::All) {
    options.strip = StripMode::Debugger;
    if (options.discard == DiscardMode::Unset) options.discard = DiscardMode::All;
  }
}

}  // namespace

// The single options record shared by the whole parse; a function-local static built on first use.
LinkOptions& link_options() {
  static LinkOptions options;
  return options;
}

// Pre-scan of the raw words, run before parse_arguments, which reads current_emulation(). The
// default is "elf_i386" unless KNITEMULATION is set, and the last -m wins. "-m NAME" takes the
// next word and "-melf_x86_64" yields "elf_x86_64". An unknown name is reported with the names of
// every emulation, and current_emulation() is set to whatever find_emulation returned.
void choose_emulation(const std::vector<std::string>& args) {
  const char* environment = std::getenv("KNITEMULATION");
  std::string name = environment ? environment : "elf_i386";
  // Words that begin with "-m" but are not emulation choices; they are skipped so they do not
  // replace the name.
  static const char* const not_emulations[] = {
      "-mips1", "-mips2", "-mips3", "-mips4", "-mips5", "-mips32", "-mips32r2", "-mips32r3",
      "-mips32r5", "-mips32r6", "-mips64", "-mips64r2", "-mips64r3", "-mips64r5", "-mips64r6",
      "-m486"};
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word.compare(0, 2, "-m") != 0) continue;
    if (word == "-m") {
      if (i + 1 >= args.size()) knit_message("%F%P: missing argument to -m\n");
      // Pre-increment consumes the argument word so it is not scanned again as an option.
      name = args[++i];
      continue;
    }
    bool excluded = false;
    for (const char* other : not_emulations) excluded = excluded || word == other;
    if (!excluded) name = word.substr(2);
  }
  const Emulation* emulation = find_emulation(name);
  if (!emulation) {
    knit_message("%P: unrecognised emulation mode: %s\n", name.c_str());
    std::string names;
    for (const Emulation& candidate : emulations()) names += std::string(candidate.params->name) + " ";
    knit_message("%FSupported emulations: %s\n", names.c_str());
  }
  current_emulation() = emulation;
}

// Only the "--sysroot=" form is recognised, and the last one wins; "/" means no sysroot.
void choose_sysroot(const std::vector<std::string>& args) {
  std::string sysroot;
  for (const std::string& word : args)
    if (word.compare(0, 10, "--sysroot=") == 0) sysroot = word.substr(10);
  if (sysroot == "/") sysroot.clear();
  if (!sysroot.empty()) {
    // When the path exists, realpath makes it absolute and resolves symlinks; otherwise it is kept
    // as written.
    char* real = realpath(sysroot.c_str(), nullptr);
    if (real) {
      sysroot = real;
      std::free(real);
    }
    // A trailing slash is trimmed, so an unresolved "/opt/root/" becomes "/opt/root". A result of
    // "/" is again treated as no sysroot.
    if (sysroot.size() > 1 && sysroot.back() == '/') sysroot.pop_back();
    if (sysroot == "/") sysroot.clear();
  }
  link_options().sysroot = sysroot;
}

// original holds the arguments without the program name, which is why a lone "-v" has size 1.
void parse_arguments(const std::vector<std::string>& original) {
  const Emulation& emulation = *current_emulation();
  ParseState& state = parse_state();
  state.only_version = original.size() == 1 && (original[0] == "-v" || original[0] == "-V");

  // Tables for the parser.
  std::string short_options = "-";
  std::vector<struct option> long_options, two_dash_options;
  // A deque keeps element addresses stable as it grows, so the c_str pointers stored in the option
  // structs stay valid; a vector could move them.
  std::deque<std::string> names;  // stable storage for the parser's name pointers
  // short_options starts with "-", so getopt returns non-option words in order as file-name codes
  // instead of permuting them. Required arguments add ":" and optional ones "::".
  for (const OptionEntry& entry : option_table()) {
    const char* colons = entry.arg == ArgKind::Required ? ":" : entry.arg == ArgKind::Optional ? "::" : "";
    if (entry.short_letter) short_options += std::string(1, entry.short_letter) + colons;
    if (!entry.long_name) continue;
    int has_arg = entry.arg == ArgKind::Required ? required_argument
                : entry.arg == ArgKind::Optional ? optional_argument : no_argument;
    // Options that take exactly two dashes live in a separate table tried only with getopt_long,
    // so a single-dash spelling never matches them.
    std::vector<struct option>& list = entry.dash == DashKind::ExactlyTwo ? two_dash_options : long_options;
    names.push_back(matched_name(entry.long_name));
    list.push_back({names.back().c_str(), has_arg, nullptr, entry.code});
  }
  EmulationOptions added;
  // The emulation's short letters and long options are appended after the generic ones.
  if (emulation.add_options) emulation.add_options(emulation, added);
  short_options += added.short_letters;
  long_options.insert(long_options.end(), added.long_options.begin(), added.long_options.end());
  // getopt requires each long-option table to end in an all-zero entry.
  long_options.push_back({nullptr, 0, nullptr, 0});
  two_dash_options.push_back({nullptr, 0, nullptr, 0});

  // Rewritten words: "-G" without a number is --shared, "-lNAME" --library=NAME.
  std::vector<std::string> words{"knit"};
  // "knit" fills the argv[0] slot getopt skips. "-lNAME" becomes "--library=NAME", while a bare
  // "-l" is left alone because of the length check.
  for (size_t i = 0; i < original.size(); ++i) {
    const std::string& word = original[i];
    // "-G" followed by a number, as in "-G 8", stays a size option; "-G" at the end, or before a
    // word not starting with a digit, becomes --shared.
    if (word == "-G" && (i + 1 == original.size() || !std::isdigit(static_cast<unsigned char>(original[i + 1][0]))))
      words.push_back("--shared");
    else if (word.size() > 2 && word.compare(0, 2, "-l") == 0)
      words.push_back("--library=" + word.substr(2));
    else
      words.push_back(word);
  }
  std::vector<char*> argv;
  // argv points into the strings in words, so words must not change size after this.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size());

  // opterr 0 keeps getopt silent so this code prints its own messages. Setting optind to 0 makes
  // the GNU getopt reinitialise, so a second parse starts afresh.
  opterr = 0;
  optind = 0;
  for (;;) {
    // Remembers the word being parsed before getopt advances optind. On the first call optind is
    // 0, so the first real word, index 1, is used.
    int word_index = optind == 0 ? 1 : optind;
    int longindex = -1;
    int code = getopt_long_only(argc, argv.data(), short_options.c_str(), long_options.data(), &longindex);
    if (code == -1) break;
    // On failure, the same word is retried against the two-dash table by rewinding optind to it.
    if (code == '?') {
      // Try the options that take exactly two dashes.
      optind = word_index;
      longindex = -1;
      code = getopt_long(argc, argv.data(), "-", two_dash_options.data(), &longindex);
      if (code == '?' || code == -1) {
        std::string word = argv[word_index] ? argv[word_index] : "";
        std::string bare = word;
        bool missing = false;
        // Distinguishes a required-argument option written with its dashes but given no argument,
        // such as a final "--Map", from a word that matches no option.
        for (const OptionEntry& entry : option_table()) {
          if (!entry.long_name || entry.arg != ArgKind::Required) continue;
          size_t dashes = entry.dash == DashKind::One ? 1 : 2;
          if (word.size() > dashes && word.compare(0, dashes, std::string(dashes, '-')) == 0 &&
              word.substr(dashes) == matched_name(entry.long_name))
            missing = true;
        }
        if (missing)
          knit_message("%P: %s: missing argument\n", word.c_str());
        else
          knit_message("%P: unrecognized option '%s'\n", word.c_str());
        knit_message("%F%P: use the --help option for usage information\n");
      }
    }
    // For an option whose argument is a separate word, this is still the option word, since
    // word_index was taken before getopt moved on.
    const char* word = argv[word_index] ? argv[word_index] : "";
    bool grouped = false;
    g_longindex_was_long = longindex >= 0;
    // A short letter that is not the word's second character came from a bundle: in "-sx", the 'x'
    // arrives while word_index still points at "-sx", whose second character is 's'.
    if (code != kOptFileName && longindex < 0 && code < 128 && word[0] == '-' && word[1] != code) {
      grouped = true;
      bool takes_argument = false;
      for (const OptionEntry& entry : option_table())
        if (entry.short_letter == code) takes_argument = entry.arg != ArgKind::None;
      // 'z' and 'P' always count as taking an argument here, whatever the table search found.
      if (code == 'z' || code == 'P') takes_argument = true;
      // -r is exempt from both messages because set_relocatable reports a grouped -r itself.
      if (takes_argument && code != 'r')
        knit_message("%F%P: Error: unable to disambiguate: %s (did you mean -%s ?)\n", word, word);
      if (code != 'r') knit_message("%P: Warning: grouped short command line options are deprecated: %s\n", word);
    }
    // The emulation sees every option first, and a true result means it consumed the option.
    if (emulation.handle_option && emulation.handle_option(emulation, code, optarg)) continue;
    handle_option(code, optarg, word, grouped);
  }
  // Words after "--" are input files.
  for (int i = optind; i < argc; ++i) handle_option(kOptFileName, argv[i], argv[i], false);
  // Runs after the words following "--" have been handed over as file names, so end_of_parse sees
  // every input.
  end_of_parse();
}

// True once add_input has created any input statement.
bool have_input_files() { return parse_state().any_input; }
// Reports the flag set at the start of parse_arguments for a command line made only of "-v" or
// "-V".
bool only_version_requested() { return parse_state().only_version; }

}  // namespace knit
