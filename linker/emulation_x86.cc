// The six x86 ELF emulations: one set of hooks, parameterised by a table.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "default_script.h"
#include "emulation.h"
#include "link_options.h"
#include "msg.h"
#include "option_table.h"

namespace knit {

namespace {

// One row per emulation, with the columns in EmulationParams field order. kEmulations wraps row i
// as emulation i, so this order is also the order of emulations() and the search order of
// find_emulation. Row 0 is the starting value of current_emulation(). The last three flags gate -z
// keywords and help lines. elf_i386, elf_x86_64 and elf32_x86_64 get the feature keywords. Only
// the two x86-64 rows get noreloc-overflow, and only elf_x86_64 gets bndplt and the LAM keywords.
constexpr EmulationParams kParams[] = {
    // name, target, arch, lib suffix, text start, max page, common page,
    // word size, built-in scripts, shared, x86 features, x86-64, LP64 only
    {"elf_i386", "elf32-i386", "i386", "32", 0x08048000, 0x1000, 0x1000, 32, true, true, true,
     false, false},
    {"elf_iamcu", "elf32-iamcu", "iamcu", "32", 0x08048000, 0x1000, 0x1000, 32, false, true,
     false, false, false},
    {"elf_x86_64", "elf64-x86-64", "i386:x86-64", "64", 0x400000, 0x1000, 0x1000, 64, true, true,
     true, true, true},
    {"elf32_x86_64", "elf32-x86-64", "i386:x64-32", "x32", 0x400000, 0x1000, 0x1000, 32, true,
     true, true, true, false},
    {"elf_l1om", "elf64-l1om", "l1om", "64", 0x400000, 0x200000, 0x1000, 64, false, true, false,
     false, false},
    {"elf_k1om", "elf64-k1om", "k1om", "64", 0x400000, 0x200000, 0x1000, 64, false, true, false,
     false, false},
};

// Codes run consecutively from kOptFirstEmulationCode. add_options passes them to getopt as each
// long option's val, and handle_option switches on them. A new option therefore needs an
// enumerator here, a row in add_options and a case in handle_option.
enum EmulationOption : int {
  kOptAudit = kOptFirstEmulationCode,
  kOptBgroup,
  kOptBuildId,
  kOptCompressDebugSections,
  kOptDepaudit,
  kOptDisableNewDtags,
  kOptEnableNewDtags,
  kOptEhFrameHdr,
  kOptNoEhFrameHdr,
  kOptExcludeLibs,
  kOptHashStyle,
  kOptGeneratedUnwindInfo,
  kOptNoGeneratedUnwindInfo,
};

const char* emulation_name(const Emulation& emulation) { return emulation.params->name; }
const char* output_target_name(const Emulation& emulation) { return emulation.params->output_target; }

// The suffix rule depends on whether the scripts are built in, so builtin is set before the suffix
// is chosen. Built-in emulations get the template text. The others get only a file name, for
// example knitscripts/elf_iamcu.x for suffix "x", and their text stays empty.
DefaultScript get_script(const Emulation& emulation) {
  DefaultScript script;
  const EmulationParams& params = *emulation.params;
  script.builtin = params.builtin_scripts;
  std::string suffix = default_script_suffix(link_options(), script.builtin);
  if (script.builtin)
    script.text = default_script_text(params, suffix);
  else
    script.file_name = std::string("knitscripts/") + params.name + "." + suffix;
  return script;
}

// All six emulations add the same letters and long options. Keywords that only some emulations
// accept are filtered later, in handle_z_keyword, not by the parser. The colons in "z:P:" make
// both -z and -P take a required argument.
void add_options(const Emulation&, EmulationOptions& options) {
  options.short_letters += "z:P:";
  const struct option added[] = {
      {"audit", required_argument, nullptr, kOptAudit},
      {"Bgroup", no_argument, nullptr, kOptBgroup},
      {"build-id", optional_argument, nullptr, kOptBuildId},
      {"compress-debug-sections", required_argument, nullptr, kOptCompressDebugSections},
      {"depaudit", required_argument, nullptr, kOptDepaudit},
      {"disable-new-dtags", no_argument, nullptr, kOptDisableNewDtags},
      {"enable-new-dtags", no_argument, nullptr, kOptEnableNewDtags},
      {"eh-frame-hdr", no_argument, nullptr, kOptEhFrameHdr},
      {"no-eh-frame-hdr", no_argument, nullptr, kOptNoEhFrameHdr},
      {"exclude-libs", required_argument, nullptr, kOptExcludeLibs},
      {"hash-style", required_argument, nullptr, kOptHashStyle},
      {"knit-generated-unwind-info", no_argument, nullptr, kOptGeneratedUnwindInfo},
      {"no-knit-generated-unwind-info", no_argument, nullptr, kOptNoGeneratedUnwindInfo},
  };
  options.long_options.insert(options.long_options.end(), std::begin(added), std::end(added));
}

// A page size given to -z: a power of two in C notation.
bool parse_page_size(const char* text, uint64_t* out) {
  char* end = nullptr;
  unsigned long long value = std::strtoull(text, &end, 0);
  if (*end != '\0' || (value & (value - 1)) != 0) return false;
  *out = value;
  return true;
}

// Maps the three levels to 0, 1 and 2 for cet_report and the LAM report fields. Any other text is
// reported together with the keyword, and 0 is returned if that report returns.
int report_level(const char* text, const char* keyword) {
  if (std::strcmp(text, "none") == 0) return 0;
  if (std::strcmp(text, "warning") == 0) return 1;
  if (std::strcmp(text, "error") == 0) return 2;
  knit_message("%F%P: invalid option for -z %s: %s\n", keyword, text);
  return 0;
}

// A keyword with "=": the value after it when `keyword` starts `text`.
const char* value_of(const char* text, const char* keyword) {
  size_t length = std::strlen(keyword);
  return std::strncmp(text, keyword, length) == 0 ? text + length : nullptr;
}

// A -z keyword and the bits it ORs into dt_flags_1 and dt_flags; only origin sets bits in both.
struct DynamicFlag {
  const char* keyword;
  unsigned flags_1;
  unsigned flags;
};

// -z keywords that only set a dynamic-section flag (DF_1_* and DF_*).
constexpr DynamicFlag kDynamicFlags[] = {
    {"global", 0x2, 0},      {"initfirst", 0x20, 0},  {"interpose", 0x400, 0},
    {"loadfltr", 0x10, 0},   {"nodefaultlib", 0x800, 0}, {"nodelete", 0x8, 0},
    {"nodlopen", 0x40, 0},   {"nodump", 0x1000, 0},   {"origin", 0x80, 0x1},
    {"globalaudit", 0x1000000, 0},
};

// Checks run in a fixed order, and each match returns. First come exact flag keywords, then exact
// on/off switches, then unique and nounique, then the KEY= forms, and last the keywords gated by
// the emulation's flags. A keyword that no group matches only draws a warning, and the link goes
// on. This includes a gated keyword on an emulation without its flag, such as ibt on elf_iamcu.
void handle_z_keyword(const Emulation& emulation, const char* keyword) {
  LinkOptions& options = link_options();
  ElfOptions& z = options.elf;
  const EmulationParams& params = *emulation.params;
  const char* value;
  for (const DynamicFlag& flag : kDynamicFlags) {
    if (std::strcmp(keyword, flag.keyword) == 0) {
      z.dt_flags_1 |= flag.flags_1;
      z.dt_flags |= flag.flags;
      return;
    }
  }
  struct Switch {
    const char* keyword;
    bool* target;
    bool value;
  };
  // Several keywords share one target with opposite values, so the last of them on the command
  // line wins: -z now -z lazy leaves z.now false. text, notext and textoff all write
  // text_relocs_error.
  const Switch switches[] = {
      {"defs", &z.defs, true},
      {"undefs", &z.defs, false},
      {"muldefs", &options.allow_multiple_definition, true},
      {"execstack", &z.execstack, true},
      {"noexecstack", &z.noexecstack, true},
      {"unique-symbol", &z.unique_symbol, true},
      {"nounique-symbol", &z.unique_symbol, false},
      {"start-stop-gc", &z.start_stop_gc, true},
      {"nostart-stop-gc", &z.start_stop_gc, false},
      {"now", &z.now, true},
      {"lazy", &z.now, false},
      {"combreloc", &z.combreloc, true},
      {"nocombreloc", &z.combreloc, false},
      {"nocopyreloc", &z.copyreloc, false},
      {"relro", &z.relro, true},
      {"norelro", &z.relro, false},
      {"separate-code", &z.separate_code, true},
      {"noseparate-code", &z.separate_code, false},
      {"common", &z.stt_common, true},
      {"nocommon", &z.stt_common, false},
      {"text", &z.text_relocs_error, true},
      {"notext", &z.text_relocs_error, false},
      {"textoff", &z.text_relocs_error, false},
      {"noextern-protected-data", &z.extern_protected_data, false},
      {"dynamic-undefined-weak", &z.dynamic_undefined_weak, true},
      {"nodynamic-undefined-weak", &z.dynamic_undefined_weak, false},
  };
  for (const Switch& entry : switches) {
    if (std::strcmp(keyword, entry.keyword) == 0) {
      *entry.target = entry.value;
      // execstack and noexecstack are separate fields, so each one clears the other here. Without
      // this, -z execstack -z noexecstack would leave both true.
      if (std::strcmp(keyword, "execstack") == 0) z.noexecstack = false;
      if (std::strcmp(keyword, "noexecstack") == 0) z.execstack = false;
      return;
    }
  }
  if (std::strcmp(keyword, "unique") == 0 || std::strcmp(keyword, "nounique") == 0) {
    // The first letter tells the two keywords apart. unique sets the bit and nounique clears it,
    // so the later of the two wins.
    if (keyword[0] == 'u') z.dt_flags_1 |= 0x2000000; else z.dt_flags_1 &= ~0x2000000u;
    return;
  }
  if ((value = value_of(keyword, "max-page-size="))) {
    if (!parse_page_size(value, &z.max_page_size))
      knit_message("%F%P: invalid maximum page size `%s'\n", value);
    return;
  }
  if ((value = value_of(keyword, "common-page-size="))) {
    if (!parse_page_size(value, &z.common_page_size))
      knit_message("%F%P: invalid common page size `%s'\n", value);
    return;
  }
  // The size is parsed in base 0, as for page sizes. A size of 0 is stored as -1, so stack-size=0
  // gives -1 and stack-size=0x800000 gives 8388608.
  if ((value = value_of(keyword, "stack-size="))) {
    char* end = nullptr;
    unsigned long long size = std::strtoull(value, &end, 0);
    if (*end != '\0') knit_message("%F%P: invalid stack size `%s'\n", value);
    z.stack_size = size == 0 ? -1 : static_cast<int64_t>(size);
    return;
  }
  if ((value = value_of(keyword, "start-stop-visibility="))) {
    // Only these four names are accepted; anything else is reported.
    for (const char* visibility : {"default", "internal", "hidden", "protected"}) {
      if (std::strcmp(value, visibility) == 0) {
        z.start_stop_visibility = value;
        return;
      }
    }
    knit_message(
        "%F%P: invalid visibility in `-z %s'; must be default, internal, hidden, or protected\n",
        keyword);
    return;
  }
  // The two named forms fix both the byte and its side. Otherwise prefix-N or suffix-N supplies a
  // byte of at most 0xff, and the first letter of the value picks the side: suffix-7 gives byte 7
  // placed after. Once the branches finish, z.call_nop keeps the whole value text.
  if ((value = value_of(keyword, "call-nop="))) {
    if (std::strcmp(value, "prefix-addr") == 0) {
      z.call_nop_byte = 0x67;
      z.call_nop_after = false;
    } else if (std::strcmp(value, "suffix-nop") == 0) {
      z.call_nop_byte = 0x90;
      z.call_nop_after = true;
    } else if (const char* byte = value_of(value, "prefix-"); byte || (byte = value_of(value, "suffix-"))) {
      bool after = value[0] == 's';
      char* end = nullptr;
      unsigned long number = std::strtoul(byte, &end, 0);
      if (*end != '\0' || number > 0xff)
        knit_message(after ? "%F%P: invalid number for -z call-nop=suffix-: %s\n"
                           : "%F%P: invalid number for -z call-nop=prefix-: %s\n",
                     byte);
      // If the range report returns, the cast keeps only the low eight bits of number.
      z.call_nop_byte = static_cast<unsigned char>(number);
      z.call_nop_after = after;
    } else {
      knit_message("%F%P: unsupported option: -z %s\n", keyword);
    }
    z.call_nop = value;
    return;
  }
  // In kParams, only elf_i386, elf_x86_64 and elf32_x86_64 set this flag.
  if (params.x86_feature_options) {
    const Switch features[] = {
        {"ibtplt", &z.ibtplt, true},
        {"ibt", &z.ibt, true},
        {"shstk", &z.shstk, true},
        {"report-relative-reloc", &z.report_relative_reloc, true},
    };
    for (const Switch& entry : features) {
      if (std::strcmp(keyword, entry.keyword) == 0) {
        *entry.target = entry.value;
        return;
      }
    }
    if ((value = value_of(keyword, "cet-report="))) {
      z.cet_report = report_level(value, "cet-report=");
      return;
    }
    // After the x86-64- prefix, baseline and v2 to v4 map to ISA levels 1 to 4; any other suffix
    // is reported.
    if ((value = value_of(keyword, "x86-64-"))) {
      if (std::strcmp(value, "baseline") == 0) z.isa_level = 1;
      else if (std::strcmp(value, "v2") == 0) z.isa_level = 2;
      else if (std::strcmp(value, "v3") == 0) z.isa_level = 3;
      else if (std::strcmp(value, "v4") == 0) z.isa_level = 4;
      else knit_message("%F%P: invalid x86-64 ISA level: %s\n", value);
      return;
    }
  }
  // In kParams this is set only for elf_x86_64 and elf32_x86_64.
  if (params.x86_64_options && std::strcmp(keyword, "noreloc-overflow") == 0) {
    z.noreloc_overflow = true;
    return;
  }
  // In kParams this is set only for elf_x86_64.
  if (params.lp64_only_options) {
    if (std::strcmp(keyword, "bndplt") == 0) {
      z.bndplt = true;
      return;
    }
    if (std::strcmp(keyword, "lam-u48") == 0 || std::strcmp(keyword, "lam-u57") == 0) {
      (keyword[6] == '8' ? z.lam_u48 : z.lam_u57) = true;
      return;
    }
    if ((value = value_of(keyword, "lam-u48-report="))) {
      z.lam_u48_report = report_level(value, "lam-u48-report=");
      return;
    }
    if ((value = value_of(keyword, "lam-u57-report="))) {
      z.lam_u57_report = report_level(value, "lam-u57-report=");
      return;
    }
    if ((value = value_of(keyword, "lam-report="))) {
      // One level is applied to both the U48 and U57 reports.
      z.lam_u48_report = z.lam_u57_report = report_level(value, "lam-report=");
      return;
    }
  }
  knit_message("%P: warning: -z %s ignored\n", keyword);
}

// Builds a colon-separated list with no leading colon: adding a and then b gives "a:b". Repeated
// options add to the list rather than replace it.
void append_audit(std::string& list, const char* value) {
  if (!list.empty()) list += ":";
  list += value;
}

// Returns true for each code this emulation consumes, even after reporting a bad argument, and
// false for any other code so the caller handles it. -P shares the --depaudit list.
bool handle_option(const Emulation& emulation, int code, const char* argument) {
  LinkOptions& options = link_options();
  ElfOptions& z = options.elf;
  switch (code) {
    case 'z':
      handle_z_keyword(emulation, argument);
      return true;
    case 'P':
    case kOptDepaudit:
      append_audit(z.depaudit, argument);
      return true;
    case kOptAudit:
      append_audit(z.audit, argument);
      return true;
    case kOptBgroup:
      // -Bgroup also forces no_undefined on and allow_shlib_undefined to 0.
      z.group_lookup = true;
      options.no_undefined = true;
      options.allow_shlib_undefined = 0;
      return true;
    case kOptBuildId:
      // The style is checked when the note is built.
      z.build_id = argument ? argument : "sha1";
      // "none" clears the style, so a later --build-id=none undoes an earlier --build-id.
      if (z.build_id == "none") z.build_id.clear();
      return true;
    case kOptCompressDebugSections: {
      struct Style {
        const char* name;
        CompressDebug value;
      };
      const Style styles[] = {{"none", CompressDebug::None},
                              {"zlib", CompressDebug::Zlib},
                              {"zlib-gnu", CompressDebug::ZlibGnu},
                              {"zlib-gabi", CompressDebug::ZlibGabi}};
      for (const Style& style : styles) {
        // Names compare case-insensitively, so ZLIB selects CompressDebug::Zlib.
        if (strcasecmp(argument, style.name) == 0) {
          z.compress_debug = style.value;
          return true;
        }
      }
      knit_message("%F%P: invalid --compress-debug-sections option: `%s'\n", argument);
      return true;
    }
    case kOptDisableNewDtags:
      z.new_dtags = false;
      return true;
    case kOptEnableNewDtags:
      z.new_dtags = true;
      return true;
    case kOptEhFrameHdr:
      z.eh_frame_hdr = true;
      return true;
    case kOptNoEhFrameHdr:
      z.eh_frame_hdr = false;
      return true;
    // Splits on either ',' or ':' and drops empty pieces. The loop runs while start <= size, so
    // text after the last separator is still taken. Trace for "liba.a,,libb.a:" (size 15): [0,6)
    // and [8,14) are pushed, the empty [7,7) and [15,15) are skipped, and start reaches 16. New
    // entries are appended to earlier ones.
    case kOptExcludeLibs: {
      std::string list = argument;
      size_t start = 0;
      while (start <= list.size()) {
        size_t end = list.find_first_of(",:", start);
        if (end == std::string::npos) end = list.size();
        if (end > start) z.exclude_libs.push_back(list.substr(start, end - start));
        start = end + 1;
      }
      return true;
    }
    case kOptHashStyle:
      // The match is exact and case-sensitive.
      if (std::strcmp(argument, "sysv") == 0) z.hash_style = HashStyle::Sysv;
      else if (std::strcmp(argument, "gnu") == 0) z.hash_style = HashStyle::Gnu;
      else if (std::strcmp(argument, "both") == 0) z.hash_style = HashStyle::Both;
      else knit_message("%F%P: invalid hash style `%s'\n", argument);
      return true;
    case kOptGeneratedUnwindInfo:
      z.generated_unwind_info = true;
      return true;
    case kOptNoGeneratedUnwindInfo:
      z.generated_unwind_info = false;
      return true;
    default:
      return false;
  }
}

// Prints help only for the groups this emulation unlocks. It tests the same three flags as
// handle_z_keyword, so the help matches what is accepted.
void list_options(const Emulation& emulation, FILE* stream) {
  const EmulationParams& params = *emulation.params;
  if (params.x86_feature_options) {
    std::fputs("  -z ibtplt                   Generate IBT-enabled PLT entries\n"
               "  -z ibt                      Generate GNU_PROPERTY_X86_FEATURE_1_IBT\n"
               "  -z shstk                    Generate GNU_PROPERTY_X86_FEATURE_1_SHSTK\n"
               "  -z cet-report=[none|warning|error] (default: none)\n"
               "                              Report missing IBT and SHSTK properties\n"
               "  -z report-relative-reloc    Report relative relocations\n"
               "  -z x86-64-{baseline|v[234]} Mark x86-64-baseline, v2, v3, v4 ISA level as needed\n",
               stream);
  }
  if (params.x86_64_options)
    std::fputs("  -z noreloc-overflow         Disable relocation overflow check\n", stream);
  if (params.lp64_only_options) {
    std::fputs("  -z bndplt                   Always generate BND prefix in PLT entries\n"
               "  -z lam-u48                  Generate GNU_PROPERTY_X86_FEATURE_1_LAM_U48\n"
               "  -z lam-u57                  Generate GNU_PROPERTY_X86_FEATURE_1_LAM_U57\n"
               "  -z lam-u48-report=[none|warning|error] (default: none)\n"
               "                              Report missing LAM_U48 property\n"
               "  -z lam-u57-report=[none|warning|error] (default: none)\n"
               "                              Report missing LAM_U57 property\n"
               "  -z lam-report=[none|warning|error] (default: none)\n"
               "                              Report missing LAM_U48 and LAM_U57 properties\n",
               stream);
  }
}

// This is constexpr, so kEmulations is built at compile time. Only the hooks assigned here are
// set; every other pointer stays null from Emulation{}.
constexpr Emulation make_emulation(const EmulationParams* params) {
  Emulation emulation{};
  emulation.params = params;
  emulation.syslib = generic_syslib;
  emulation.hll = generic_hll;
  emulation.choose_target = choose_output_target;
  emulation.get_script = get_script;
  emulation.emulation_name = emulation_name;
  emulation.output_target_name = output_target_name;
  emulation.add_options = add_options;
  emulation.handle_option = handle_option;
  emulation.list_options = list_options;
  return emulation;
}

// Element i wraps kParams[i], so both arrays must keep the same length and order.
constexpr Emulation kEmulations[] = {
    make_emulation(&kParams[0]), make_emulation(&kParams[1]), make_emulation(&kParams[2]),
    make_emulation(&kParams[3]), make_emulation(&kParams[4]), make_emulation(&kParams[5]),
};

}  // namespace

std::span<const Emulation> emulations() { return kEmulations; }

// Searches in table order for an exact, case-sensitive name.
const Emulation* find_emulation(const std::string& name) {
  for (const Emulation& emulation : kEmulations)
    if (name == emulation.params->name) return &emulation;
  return nullptr;
}

// Returns a reference to the static, so callers can both read and reseat the chosen emulation.
const Emulation*& current_emulation() {
  static const Emulation* chosen = &kEmulations[0];
  return chosen;
}

std::string choose_output_target(const Emulation& emulation) {
  // When GORTARGET is set, it takes precedence over the emulation's own target.
  const char* environment = std::getenv("GORTARGET");
  if (environment) return environment;
  return emulation.params->output_target;
}

// Both hooks ignore their arguments and only print; the %pS position is null.
void generic_syslib(const Emulation&, const char*) { knit_message("%pS SYSLIB ignored\n", nullptr); }
void generic_hll(const Emulation&, const char*) { knit_message("%pS HLL ignored\n", nullptr); }

}  // namespace knit
