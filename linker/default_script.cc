/*
 * Generates the linker's built-in default scripts from one template held as a raw string. A
 * variant is named by a suffix such as "xdwe": default_script_suffix picks the suffix from the
 * link options, properties_of turns a suffix into true or false properties, and
 * default_script_text uses them to keep or drop the lines between @if, @else and @endif markers
 * before replacing @NAME@ placeholders with values from the emulation parameters.
 * default_script_suffixes lists the suffixes in the order of the variant table, whose entries also
 * carry the comment placed at the top of each script.
 */
#include "default_script.h"

#include <cstdio>
#include <map>
#include <sstream>

namespace knit {

namespace {

// The template.  Lines "@if NAME", "@if !NAME", "@else" and "@endif"
// select lines by the variant's properties; "@NAME@" is replaced by a value.
constexpr const char kTemplate[] = R"(@COMMENT@
/* Copyright (C) 2026 the zest toolchain developers.
   Copying and distribution of this script, with or without modification,
   are permitted in any medium without royalty provided the copyright
   notice and this notice are preserved.  */
OUTPUT_FORMAT("@TARGET@", "@TARGET@",
	      "@TARGET@")
OUTPUT_ARCH(@ARCH@)
ENTRY(_start)
SEARCH_DIR("/usr/i486-tarn-linux/lib@SFX@"); SEARCH_DIR("/usr/local/lib@SFX@"); SEARCH_DIR("/lib@SFX@"); SEARCH_DIR("/usr/lib@SFX@"); SEARCH_DIR("/usr/i486-tarn-linux/lib"); SEARCH_DIR("/usr/local/lib"); SEARCH_DIR("/lib"); SEARCH_DIR("/usr/lib");
SECTIONS
{
@if EXEC
  /* Read-only sections, merged into text segment: */
  PROVIDE (__executable_start = SEGMENT_START("text-segment", @TEXT_START@)); . = SEGMENT_START("text-segment", @TEXT_START@) + SIZEOF_HEADERS;
@endif
@if PIE
  /* Read-only sections, merged into text segment: */
  PROVIDE (__executable_start = SEGMENT_START("text-segment", 0)); . = SEGMENT_START("text-segment", 0) + SIZEOF_HEADERS;
@endif
@if SHARED
  /* Read-only sections, merged into text segment: */
  . = SEGMENT_START("text-segment", 0) + SIZEOF_HEADERS;
@endif
  .interp       : { *(.interp) }
  .note.gnu.build-id  : { *(.note.gnu.build-id) }
  .hash         : { *(.hash) }
  .gnu.hash     : { *(.gnu.hash) }
  .dynsym       : { *(.dynsym) }
  .dynstr       : { *(.dynstr) }
  .gnu.version  : { *(.gnu.version) }
  .gnu.version_d : { *(.gnu.version_d) }
  .gnu.version_r : { *(.gnu.version_r) }
@if COMBRELOC
  .@REL@.dyn    :
    {
      *(.@REL@.init)
      *(.@REL@.text .@REL@.text.*)
      *(.@REL@.fini)
      *(.@REL@.rodata .@REL@.rodata.*)
      *(.@REL@.data.rel.ro .@REL@.data.rel.ro.*)
      *(.@REL@.data .@REL@.data.*)
      *(.@REL@.tdata .@REL@.tdata.*)
      *(.@REL@.tbss .@REL@.tbss.*)
      *(.@REL@.ctors)
      *(.@REL@.dtors)
      *(.@REL@.got)
      *(.@REL@.bss .@REL@.bss.*)
      *(.@REL@.ifunc)
    }
@else
  .@REL@.init   : { *(.@REL@.init) }
  .@REL@.text   : { *(.@REL@.text .@REL@.text.*) }
  .@REL@.fini   : { *(.@REL@.fini) }
  .@REL@.rodata : { *(.@REL@.rodata .@REL@.rodata.*) }
  .@REL@.data.rel.ro : { *(.@REL@.data.rel.ro .@REL@.data.rel.ro.*) }
  .@REL@.data   : { *(.@REL@.data .@REL@.data.*) }
  .@REL@.tdata  : { *(.@REL@.tdata .@REL@.tdata.*) }
  .@REL@.tbss   : { *(.@REL@.tbss .@REL@.tbss.*) }
  .@REL@.ctors  : { *(.@REL@.ctors) }
  .@REL@.dtors  : { *(.@REL@.dtors) }
  .@REL@.got    : { *(.@REL@.got) }
  .@REL@.bss    : { *(.@REL@.bss .@REL@.bss.*) }
  .@REL@.ifunc  : { *(.@REL@.ifunc) }
@endif
  .@REL@.plt    :
    {
      *(.@REL@.plt)
@if !RELOCATABLE
      PROVIDE_HIDDEN (__@REL@_iplt_start = .);
@endif
      *(.@REL@.iplt)
@if !RELOCATABLE
      PROVIDE_HIDDEN (__@REL@_iplt_end = .);
@endif
    }
@if SEPARATE_CODE
  . = ALIGN(CONSTANT (MAXPAGESIZE));
@endif
  .init         :
  {
    KEEP (*(SORT_NONE(.init)))
  }
  .plt          : { *(.plt) *(.iplt) }
  .plt.got      : { *(.plt.got) }
  .plt.sec      : { *(.plt.sec) }
  .text         :
  {
    *(.text.unlikely .text.*_unlikely .text.unlikely.*)
    *(.text.exit .text.exit.*)
    *(.text.startup .text.startup.*)
    *(.text.hot .text.hot.*)
    *(SORT(.text.sorted.*))
    *(.text .stub .text.*)
    *(.gnu.warning)
  }
  .fini         :
  {
    KEEP (*(SORT_NONE(.fini)))
  }
@if !RELOCATABLE
  PROVIDE (__etext = .);
  PROVIDE (_etext = .);
  PROVIDE (etext = .);
@endif
@if SEPARATE_CODE
  . = ALIGN(CONSTANT (MAXPAGESIZE));
  /* The read-only data starts on a page of its own.  */
  . = SEGMENT_START("rodata-segment", ALIGN(CONSTANT (MAXPAGESIZE)) + (. & (CONSTANT (MAXPAGESIZE) - 1)));
@endif
  .rodata       : { *(.rodata .rodata.*) }
  .rodata1      : { *(.rodata1) }
  .eh_frame_hdr : { *(.eh_frame_hdr) *(.eh_frame_entry .eh_frame_entry.*) }
  .eh_frame     : ONLY_IF_RO { KEEP (*(.eh_frame)) *(.eh_frame.*) }
  .gcc_except_table : ONLY_IF_RO { *(.gcc_except_table .gcc_except_table.*) }
  .exception_ranges : ONLY_IF_RO { *(.exception_ranges*) }
@if DATA_SEGMENT
  /* The data segment starts at the same offset within the next page.  */
  . = DATA_SEGMENT_ALIGN (CONSTANT (MAXPAGESIZE), CONSTANT (COMMONPAGESIZE));
@endif
@if NMAGIC
  . = ALIGN(CONSTANT (MAXPAGESIZE));
@endif
  .eh_frame     : ONLY_IF_RW { KEEP (*(.eh_frame)) *(.eh_frame.*) }
  .gcc_except_table : ONLY_IF_RW { *(.gcc_except_table .gcc_except_table.*) }
  .exception_ranges : ONLY_IF_RW { *(.exception_ranges*) }
  /* Thread-local storage.  */
  .tdata        :
   {
@if !RELOCATABLE
     PROVIDE_HIDDEN (__tdata_start = .);
@endif
     *(.tdata .tdata.*)
   }
  .tbss         : { *(.tbss .tbss.*) *(.tcommon) }
  .preinit_array :
  {
@if !RELOCATABLE
    PROVIDE_HIDDEN (__preinit_array_start = .);
@endif
    KEEP (*(.preinit_array))
@if !RELOCATABLE
    PROVIDE_HIDDEN (__preinit_array_end = .);
@endif
  }
  .init_array   :
  {
@if !RELOCATABLE
    PROVIDE_HIDDEN (__init_array_start = .);
@endif
    KEEP (*(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*)))
    KEEP (*(.init_array EXCLUDE_FILE (*crtbegin.o *crtbegin?.o *crtend.o *crtend?.o ) .ctors))
@if !RELOCATABLE
    PROVIDE_HIDDEN (__init_array_end = .);
@endif
  }
  .fini_array   :
  {
@if !RELOCATABLE
    PROVIDE_HIDDEN (__fini_array_start = .);
@endif
    KEEP (*(SORT_BY_INIT_PRIORITY(.fini_array.*) SORT_BY_INIT_PRIORITY(.dtors.*)))
    KEEP (*(.fini_array EXCLUDE_FILE (*crtbegin.o *crtbegin?.o *crtend.o *crtend?.o ) .dtors))
@if !RELOCATABLE
    PROVIDE_HIDDEN (__fini_array_end = .);
@endif
  }
  .ctors        :
  {
    /* crtbegin comes first and crtend last, whatever the order of the
       inputs; the others are sorted by priority in between.  */
    KEEP (*crtbegin.o(.ctors))
    KEEP (*crtbegin?.o(.ctors))
    KEEP (*(EXCLUDE_FILE (*crtend.o *crtend?.o ) .ctors))
    KEEP (*(SORT(.ctors.*)))
    KEEP (*(.ctors))
  }
  .dtors        :
  {
    KEEP (*crtbegin.o(.dtors))
    KEEP (*crtbegin?.o(.dtors))
    KEEP (*(EXCLUDE_FILE (*crtend.o *crtend?.o ) .dtors))
    KEEP (*(SORT(.dtors.*)))
    KEEP (*(.dtors))
  }
  .data.rel.ro  : { *(.data.rel.ro.local .data.rel.ro.local.*) *(.data.rel.ro .data.rel.ro.*) }
  .dynamic      : { *(.dynamic) }
@if RELRO_NOW
  .got          : { *(.got.plt) *(.igot.plt) *(.got) *(.igot) }
@if DATA_SEGMENT
  . = DATA_SEGMENT_RELRO_END (0, .);
@endif
@else
  .got          : { *(.got) *(.igot) }
@if DATA_SEGMENT
  . = DATA_SEGMENT_RELRO_END (@GOTPLT_RESERVED@, .);
@endif
  .got.plt      : { *(.got.plt) *(.igot.plt) }
@endif
  .data         :
  {
    *(.data .data.*)
@if CONSTRUCTORS
    CONSTRUCTORS
@endif
@if !RELOCATABLE
    SORT(CONSTRUCTORS)
@endif
  }
  .data1        : { *(.data1) }
@if !RELOCATABLE
  _edata = .; PROVIDE (edata = .);
  . = .;
  __bss_start = .;
@endif
  .bss          :
  {
   *(.dynbss)
   *(.bss .bss.*)
   *(COMMON)
@if !RELOCATABLE
   /* Align here so that the end of .bss is aligned even when the
      section is empty and is dropped.  */
   . = ALIGN(. != 0 ? @WORD_BYTES@ : 1);
@endif
  }
@if !RELOCATABLE
  . = ALIGN(@WORD_BYTES@);
  _end = .; PROVIDE (end = .);
@endif
@if DATA_SEGMENT
  . = DATA_SEGMENT_END (.);
@endif
  /* Stabs debugging sections.  */
  .stab          @Z@: { *(.stab) }
  .stabstr       @Z@: { *(.stabstr) }
  .stab.excl     @Z@: { *(.stab.excl) }
  .stab.exclstr  @Z@: { *(.stab.exclstr) }
  .stab.index    @Z@: { *(.stab.index) }
  .stab.indexstr @Z@: { *(.stab.indexstr) }
  .comment       @Z@: { *(.comment) }
  /* DWARF debugging sections, at address 0.  */
  .debug          @Z@: { *(.debug) }
  .line           @Z@: { *(.line) }
  .debug_srcinfo  @Z@: { *(.debug_srcinfo) }
  .debug_sfnames  @Z@: { *(.debug_sfnames) }
  .debug_aranges  @Z@: { *(.debug_aranges) }
  .debug_pubnames @Z@: { *(.debug_pubnames) }
  .debug_info     @Z@: { *(.debug_info) }
  .debug_abbrev   @Z@: { *(.debug_abbrev) }
  .debug_line     @Z@: { *(.debug_line .debug_line.* .debug_line_end) }
  .debug_frame    @Z@: { *(.debug_frame) }
  .debug_str      @Z@: { *(.debug_str) }
  .debug_loc      @Z@: { *(.debug_loc) }
  .debug_macinfo  @Z@: { *(.debug_macinfo) }
  .debug_weaknames @Z@: { *(.debug_weaknames) }
  .debug_funcnames @Z@: { *(.debug_funcnames) }
  .debug_typenames @Z@: { *(.debug_typenames) }
  .debug_varnames  @Z@: { *(.debug_varnames) }
  .debug_pubtypes @Z@: { *(.debug_pubtypes) }
  .debug_ranges   @Z@: { *(.debug_ranges) }
  .debug_addr     @Z@: { *(.debug_addr) }
  .debug_line_str @Z@: { *(.debug_line_str) }
  .debug_loclists @Z@: { *(.debug_loclists) }
  .debug_macro    @Z@: { *(.debug_macro) }
  .debug_names    @Z@: { *(.debug_names) }
  .debug_rnglists @Z@: { *(.debug_rnglists) }
  .debug_str_offsets @Z@: { *(.debug_str_offsets) }
  .debug_sup      @Z@: { *(.debug_sup) }
@if !RELOCATABLE
  /DISCARD/ : { *(.note.GNU-stack) *(.gnu_debuglink) *(.gnu.lto_*) }
@endif
}
)";

// One generated script: SUFFIX names it and COMMENT replaces @COMMENT@ on its first line.
struct Variant {
  const char* suffix;
  const char* comment;
};

// The suffixes default_script_text accepts; any other suffix yields an empty script, and this
// order is the order default_script_suffixes reports.
constexpr Variant kVariants[] = {
    {"x", "/* Default linker script, for normal executables */"},
    {"xe", "/* Script for -z separate-code */"},
    {"xc", "/* Script for -z combreloc */"},
    {"xce", "/* Script for -z combreloc -z separate-code */"},
    {"xw", "/* Script for -z combreloc -z now -z relro */"},
    {"xwe", "/* Script for -z combreloc -z now -z relro -z separate-code */"},
    {"xd", "/* Script for -pie */"},
    {"xde", "/* Script for -pie -z separate-code */"},
    {"xdc", "/* Script for -pie -z combreloc */"},
    {"xdce", "/* Script for -pie -z combreloc -z separate-code */"},
    {"xdw", "/* Script for -pie -z combreloc -z now -z relro */"},
    {"xdwe", "/* Script for -pie -z combreloc -z now -z relro -z separate-code */"},
    {"xs", "/* Script for --shared */"},
    {"xse", "/* Script for --shared -z separate-code */"},
    {"xsc", "/* Script for --shared -z combreloc */"},
    {"xsce", "/* Script for --shared -z combreloc -z separate-code */"},
    {"xsw", "/* Script for --shared -z combreloc -z now -z relro */"},
    {"xswe", "/* Script for --shared -z combreloc -z now -z relro -z separate-code */"},
    {"xn", "/* Script for -n */"},
    {"xbn", "/* Script for -N */"},
    {"xr", "/* Script for -r */"},
    {"xu", "/* Script for -Ur */"},
};

// Formats an address in lower-case hex with a 0x prefix, so 4096 becomes "0x1000"; 32 bytes hold
// any 64-bit value with its prefix.
std::string hex_address(uint64_t value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
  return buffer;
}

// What a suffix says about the variant.
std::map<std::string, bool> properties_of(const std::string& suffix) {
  // The four special suffixes xr, xu, xbn and xn are matched whole; the others are read letter by
  // letter after the leading x.
  bool relocatable = suffix == "xr" || suffix == "xu";
  bool omagic = suffix == "xbn";
  bool nmagic = suffix == "xn";
  bool special = relocatable || omagic || nmagic;
  // A second letter d or s selects a PIE or shared script; otherwise kind stays 0, which makes
  // EXEC true for every non-relocatable variant, xn and xbn included.
  char kind = !special && suffix.size() > 1 && (suffix[1] == 'd' || suffix[1] == 's') ? suffix[1] : 0;
  // REST holds the option letters: for "xdwe" kind is d and rest is "we", so RELRO_NOW, COMBRELOC
  // and SEPARATE_CODE all come out true.
  std::string rest = special ? "" : suffix.substr(kind ? 2 : 1);
  // The letter w stands for combreloc, now and relro together, so it also sets COMBRELOC below.
  bool relro_now = rest.find('w') != std::string::npos;
  // CONSTRUCTORS is set only for xu, and DATA_SEGMENT is false only for the relocatable, -N and -n
  // scripts, which therefore get none of the DATA_SEGMENT_ALIGN, DATA_SEGMENT_RELRO_END or
  // DATA_SEGMENT_END lines.
  return {
      {"RELOCATABLE", relocatable},
      {"CONSTRUCTORS", suffix == "xu"},
      {"OMAGIC", omagic},
      {"NMAGIC", nmagic},
      {"EXEC", !relocatable && kind == 0},
      {"PIE", kind == 'd'},
      {"SHARED", kind == 's'},
      {"COMBRELOC", relro_now || rest.find('c') != std::string::npos},
      {"RELRO_NOW", relro_now},
      {"SEPARATE_CODE", rest.find('e') != std::string::npos},
      {"DATA_SEGMENT", !relocatable && !omagic && !nmagic},
  };
}

}  // namespace

// Checks run in priority order: a relocatable link ignores every -z option, a writable text
// segment wins over a missing demand paging, and only demand-paged links get the letter-coded
// names.
std::string default_script_suffix(const LinkOptions& options, bool builtin) {
  if (options.kind == LinkKind::Relocatable) return options.build_constructors ? "xu" : "xr";
  if (!options.text_read_only) return "xbn";
  if (!options.demand_paged) return "xn";
  std::string suffix = "x";
  // Pie and Shared add d or s; other link kinds add nothing.
  if (options.kind == LinkKind::Pie) suffix += "d";
  if (options.kind == LinkKind::Shared) suffix += "s";
  const ElfOptions& z = options.elf;
  // When BUILTIN is true, combreloc, separate-code and now suffice for the w variant whatever
  // relro says; when it is false, relro is needed as well.
  if (builtin && z.combreloc && z.separate_code && z.now) return suffix + "we";
  // Example: a PIE with combreloc, relro and now but no separate-code gives "x" + "d" + "w" =
  // "xdw"; without relro it becomes "xdc".
  if (z.combreloc && z.relro && z.now)
    suffix += "w";
  else if (z.combreloc)
    suffix += "c";
  // The e comes last, matching how the table spells its suffixes.
  if (z.separate_code) suffix += "e";
  return suffix;
}

const std::vector<std::string>& default_script_suffixes() {
  // Built once, on the first call, from the variant table; the reference returned stays valid for
  // the life of the program.
  static const std::vector<std::string> suffixes = [] {
    std::vector<std::string> all;
    for (const Variant& variant : kVariants) all.push_back(variant.suffix);
    return all;
  }();
  return suffixes;
}

std::string default_script_text(const EmulationParams& emulation, const std::string& suffix) {
  const Variant* variant = nullptr;
  for (const Variant& candidate : kVariants)
    if (suffix == candidate.suffix) variant = &candidate;
  // An unknown suffix gives an empty string rather than an error.
  if (!variant) return {};
  std::map<std::string, bool> properties = properties_of(suffix);
  // 64-bit targets and the x32 library suffix use rela sections and the others rel; the same
  // choice also picks GOTPLT_RESERVED.
  bool rela = emulation.elf_word_size == 64 || std::string(emulation.lib_suffix) == "x32";
  // Keys are the placeholder names between @ signs. Z places debugging sections at address 0, as
  // in ".stab 0 : ...", except in relocatable output, where no address is given; WORD_BYTES is
  // inserted as an expression for ALIGN.
  std::map<std::string, std::string> values = {
      {"COMMENT", variant->comment},
      {"TARGET", emulation.output_target},
      {"ARCH", emulation.architecture},
      {"SFX", emulation.lib_suffix},
      {"TEXT_START", hex_address(emulation.text_start)},
      {"REL", rela ? "rela" : "rel"},
      {"Z", properties["RELOCATABLE"] ? "" : "0 "},
      {"GOTPLT_RESERVED", rela ? "24" : "12"},
      {"WORD_BYTES", emulation.elf_word_size == 64 ? "64 / 8" : "32 / 8"},
  };

  std::string out;
  // Whether lines are kept at each @if depth; the bottom entry keeps top-level lines. The
  // template's markers must balance, since @else and @endif pop this stack.
  std::vector<bool> active{true};
  std::istringstream lines(kTemplate);
  for (std::string line; std::getline(lines, line);) {
    // An @if keeps lines only when the enclosing block is kept and the property matches, with a
    // leading ! inverting it; properties[name] inserts false for a name not in the map, so an
    // unknown property counts as false.
    if (line.rfind("@if ", 0) == 0) {
      std::string name = line.substr(4);
      bool negate = !name.empty() && name[0] == '!';
      if (negate) name.erase(0, 1);
      active.push_back(active.back() && (properties[name] != negate));
      continue;
    }
    if (line == "@else") {
      // Example: with RELRO_NOW false inside a kept block, was is false, so the @else part is
      // kept.
      bool was = active.back();
      active.pop_back();
      // Taken when its "@if" was not, inside an active block.
      active.push_back(active.back() && !was);
      continue;
    }
    // Closes the innermost block; the @if DATA_SEGMENT nested in the RELRO_NOW branch closes
    // before the @else that follows it.
    if (line == "@endif") {
      active.pop_back();
      continue;
    }
    // Marker lines are never copied, and lines in a dropped block are skipped before any
    // substitution.
    if (!active.back()) continue;
    std::string expanded;
    for (size_t i = 0; i < line.size(); ++i) {
      // At an @, the text up to the next @ is tried as a key; if it names a value, the whole @KEY@
      // is replaced and scanning resumes after the closing @.
      size_t close = line[i] == '@' ? line.find('@', i + 1) : std::string::npos;
      auto found = close != std::string::npos ? values.find(line.substr(i + 1, close - i - 1)) : values.end();
      // Otherwise the @ is copied as is and the next @ can still open a placeholder: "a@x@REL@"
      // becomes "a@xrela" for a rela target.
      if (found == values.end()) {
        expanded += line[i];
        continue;
      }
      expanded += found->second;
      // Leaves i on the closing @, which the loop's ++i then steps past.
      i = close;
    }
    // getline drops the newlines, so each kept line gets one back, the last one included.
    out += expanded + "\n";
  }
  return out;
}

}  // namespace knit
