// Emulations: one record of hooks per supported emulation.  The six x86
// emulations share one set of hooks, parameterised by a table of their
// differences.  A null hook means "do the generic default".
#pragma once

#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace knit {

struct ScriptPos;
struct Section;
struct ObjectRef;

struct EmulationParams {
  const char* name;
  const char* output_target;
  const char* architecture;  // OUTPUT_ARCH of the default scripts
  const char* lib_suffix;    // "32", "64" or "x32" in SEARCH_DIR
  uint64_t text_start;       // executables' base address
  uint64_t max_page_size;
  uint64_t common_page_size;
  unsigned elf_word_size;
  bool builtin_scripts;       // else "knitscripts/NAME.SUFFIX" files
  bool supports_shared;
  bool x86_feature_options;   // ibt, shstk, cet-report, ISA levels
  bool x86_64_options;        // noreloc-overflow
  bool lp64_only_options;     // bndplt and the LAM options
};

// A default script: a built-in text, or the name of a file to search.
struct DefaultScript {
  std::string text;       // the built-in text when builtin
  std::string file_name;  // "knitscripts/EMULATION.SUFFIX" otherwise
  bool builtin = false;
};

// Extra letters and long options an emulation adds to the parser.
struct EmulationOptions {
  std::string short_letters;
  std::vector<struct option> long_options;
};

struct Emulation {
  const EmulationParams* params;
  void (*before_parse)(const Emulation&);
  void (*syslib)(const Emulation&, const char* name);
  void (*hll)(const Emulation&, const char* name);
  void (*after_parse)(const Emulation&);
  void (*after_open)(const Emulation&);
  void (*after_check_relocs)(const Emulation&);
  void (*before_place_orphans)(const Emulation&);
  void (*after_allocation)(const Emulation&);
  void (*set_output_arch)(const Emulation&);
  std::string (*choose_target)(const Emulation&);
  void (*before_allocation)(const Emulation&);
  DefaultScript (*get_script)(const Emulation&);
  const char* (*emulation_name)(const Emulation&);
  const char* (*output_target_name)(const Emulation&);
  void (*finish)(const Emulation&);
  void (*create_output_section_statements)(const Emulation&);
  bool (*open_dynamic_archive)(const Emulation&, const char* dir, void* entry);
  Section* (*place_orphan)(const Emulation&, Section* section, const char* name, int constraint);
  void (*set_symbols)(const Emulation&);
  bool (*parse_extra_args)(const Emulation&, int argc, char** argv);
  void (*add_options)(const Emulation&, EmulationOptions& options);
  bool (*handle_option)(const Emulation&, int code, const char* argument);
  void (*list_options)(const Emulation&, FILE* stream);
  bool (*unrecognized_file)(const Emulation&, void* entry);
  bool (*recognized_file)(const Emulation&, void* entry);
  bool (*find_potential_libraries)(const Emulation&, const char* name, void* entry);
  void (*new_version_pattern)(const Emulation&, void* pattern);
  void (*extra_map_file_text)(const Emulation&, FILE* map);
  void (*emit_ctf_early)(const Emulation&);
  void (*examine_strtab_for_ctf)(const Emulation&, void* ctf);
  void (*new_dynsym_for_ctf)(const Emulation&, void* ctf, int symidx, void* sym);
  bool (*print_symbol)(const Emulation&, void* entry, void* section);
};

// All emulations, in their fixed order; null when the name is unknown.
std::span<const Emulation> emulations();
const Emulation* find_emulation(const std::string& name);
// The emulation of this link (elf_i386 until one is chosen).
const Emulation*& current_emulation();

// The generic choose-target rule: GORTARGET, else the emulation's target.
std::string choose_output_target(const Emulation& emulation);
// The generic SYSLIB and HLL hooks: warn and ignore.
void generic_syslib(const Emulation& emulation, const char* name);
void generic_hll(const Emulation& emulation, const char* name);

}  // namespace knit
