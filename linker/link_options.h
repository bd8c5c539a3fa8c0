// The link options record: the global state that the command line and the
// scripts set and that the later steps of a link read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace knit {

enum class LinkKind : unsigned char { Executable, Pie, Shared, Relocatable };
enum class StripMode : unsigned char { None, Debugger, All };
enum class DiscardMode : unsigned char { Unset, None, Locals, All };
enum class SortCommon : unsigned char { None, Ascending, Descending };
enum class SortSection : unsigned char { None, Name, Alignment };
enum class OrphanHandling : unsigned char { Place, Warn, Error, Discard };
enum class UnresolvedSymbols : unsigned char {
  ReportAll, IgnoreAll, IgnoreInObjectFiles, IgnoreInSharedLibs
};
enum class CompressDebug : unsigned char { None, Zlib, ZlibGnu, ZlibGabi };
enum class HashStyle : unsigned char { Sysv, Gnu, Both };

// Flags copied into each new input statement; --push-state saves them.
struct InputFlags {
  bool whole_archive = false;
  bool as_needed = false;
  bool add_needed = false;
  bool dynamic = true;
  bool sysrooted = false;
  bool missing_file = false;
};

// An address given on the command line: --section-start, -Ttext, and the
// segment starts that SEGMENT_START reads.
struct SectionStart {
  std::string name;
  uint64_t address = 0;
  bool segment = false;
  bool used = false;
};

// What the x86 ELF emulations' -z keywords and long options set.
struct ElfOptions {
  bool combreloc = true;
  bool relro = false;
  bool now = false;
  bool separate_code = false;
  bool execstack = false;
  bool noexecstack = false;
  bool text_relocs_error = false;
  bool defs = false;
  bool muldefs = false;
  bool unique_symbol = false;
  bool start_stop_gc = false;
  bool ibt = false, shstk = false, ibtplt = false, bndplt = false;
  bool report_relative_reloc = false;
  bool noreloc_overflow = false;
  bool copyreloc = true;
  bool extern_protected_data = true;
  bool dynamic_undefined_weak = true;
  bool stt_common = false;  // -z common: common symbols typed STT_COMMON
  bool eh_frame_hdr = false;
  bool new_dtags = true;
  bool generated_unwind_info = true;
  bool group_lookup = false;
  int isa_level = 0;
  int cet_report = 0, lam_u48_report = 0, lam_u57_report = 0;
  bool lam_u48 = false, lam_u57 = false;
  unsigned dt_flags = 0, dt_flags_1 = 0;
  uint64_t max_page_size = 0;     // 0: the emulation's default
  uint64_t common_page_size = 0;  // 0: the emulation's default
  int64_t stack_size = 0;         // -1 for an explicit 0
  std::string start_stop_visibility = "protected";
  std::string call_nop = "prefix-addr";
  unsigned char call_nop_byte = 0x67;
  bool call_nop_after = false;
  std::string build_id;  // empty: none
  CompressDebug compress_debug = CompressDebug::None;
  HashStyle hash_style = HashStyle::Both;
  std::string audit, depaudit;
  std::vector<std::string> exclude_libs;
};

struct LinkOptions {
  std::string output_name = "a.out";
  bool output_name_from_command_line = false;
  LinkKind kind = LinkKind::Executable;
  bool build_constructors = true;  // for -r only with -Ur or --task-link
  bool text_read_only = true;
  bool demand_paged = true;
  bool dynamic_link = true;
  bool check_sections = true;
  bool check_sections_given = false;
  bool warn_mismatch = true;
  bool warn_search_mismatch = true;
  bool allow_undefined_version = true;
  bool keep_memory = true;
  bool strip_discarded = true;
  bool print_map_discarded = true;
  bool warn_textrel = true;
  bool split_by_reloc = false, split_by_file = false;
  uint32_t split_by_reloc_count = 32768;
  uint64_t split_by_file_size = 1;
  StripMode strip = StripMode::None;
  DiscardMode discard = DiscardMode::Unset;
  SortCommon sort_common = SortCommon::None;
  SortSection sort_section = SortSection::None;
  OrphanHandling orphan_handling = OrphanHandling::Place;
  UnresolvedSymbols unresolved = UnresolvedSymbols::ReportAll;
  bool unresolved_as_warnings = false;
  bool force_common_definition = false;
  bool inhibit_common_definition = false;
  bool force_group_allocation = false;
  bool export_dynamic = false;
  bool emit_relocs = false;
  bool gc_sections = false, print_gc_sections = false, gc_keep_exported = false;
  bool relax = false;
  bool cref = false;
  bool trace = false;
  int trace_count = 0;
  bool noinhibit_exec = false;
  bool nostdlib = false;
  bool stats = false;
  bool force_exe_suffix = false;
  bool traditional_format = false;
  bool print_memory_usage = false;
  bool print_output_format = false;
  bool warn_common = false, warn_constructors = false, warn_multiple_gp = false, warn_once = false;
  bool warn_section_align = false, warn_alternate_em = false;
  bool allow_multiple_definition = false, disable_multiple_abs_defs = false;
  bool no_undefined = false;
  int allow_shlib_undefined = -1;  // -1: the default for the link kind
  bool accept_unknown_input_arch = false;
  bool default_symver = false, default_imported_symver = false;
  bool non_contiguous_regions = false, non_contiguous_regions_warnings = false;
  bool symbolic = false, symbolic_functions = false;
  bool dynamic_list_data = false, dynamic_list_cpp_new = false, dynamic_list_cpp_typeinfo = false;
  bool dynamic_list_given = false;
  bool ctf_variables = false;
  bool ctf_share_duplicated = false;
  bool no_dynamic_linker = false;
  bool endian_big = false, endian_little = false;
  bool unique_orphans = false;  // --unique without a pattern
  bool had_help = false;
  int verbose = 0;
  bool version_requested = false;  // -v or -V
  unsigned long hash_size = 0;
  unsigned spare_dynamic_tags = 5;
  long gpsize = 0;
  std::string entry_symbol;
  bool entry_from_command_line = false;
  std::string map_file;  // empty: none; "-": standard output
  bool map_requested = false;
  std::string dependency_file;
  std::string soname;
  bool soname_given = false;
  std::string interpreter;
  std::string auxiliary_filter, filter;
  std::string rpath, rpath_link;
  std::string init_symbol = "_init", fini_symbol = "_fini";
  std::string oformat;
  std::string output_target;  // chosen by the emulation
  std::string sysroot;
  std::string error_handling_script;
  std::string retain_symbols_file;
  std::string version_exports_section;
  std::string out_implib;
  std::string architecture_suffixes;  // -A values, lower case, ':'-separated
  std::string solaris_path;           // -Y, last one wins
  std::string input_target;           // -b: target of following inputs
  std::vector<std::string> search_dirs_from_command_line;
  std::vector<std::string> undefined_symbols;  // -u and EXTERN
  std::vector<std::string> require_defined;
  std::vector<std::string> wrap_symbols;
  std::vector<std::string> trace_symbols;
  std::vector<std::string> ignore_unresolved;
  std::vector<std::string> unique_patterns;
  std::vector<std::string> export_dynamic_symbols;
  std::vector<std::string> plugins;
  std::vector<std::pair<std::string, std::string>> plugin_options;  // plugin, option
  std::vector<SectionStart> section_starts;
  InputFlags input_flags;
  std::vector<InputFlags> pushed_states;
  ElfOptions elf;
};

LinkOptions& link_options();

}  // namespace knit
