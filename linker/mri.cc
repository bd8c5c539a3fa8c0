/*
 * Collects the settings of MRI-style script commands into one process-wide state, then turns them
 * into output-section statements when the script ends. Most commands only record their settings:
 * section names in order, per-name address and alignment settings, alias pairs, a base address and
 * a list of sections to load. A few act at once by adding assignments, input files or output
 * statements, or by setting link options. mri_finish builds one output section for each distinct
 * ordered name, then one for each remaining section that was given an address, and resets the
 * state so a later script starts empty.
 */
#include "mri.h"

#include <algorithm>
#include <vector>

#include "link_options.h"
#include "stmt.h"
#include "tokens.h"

namespace knit {

namespace {

struct MriSection {
  std::string name;
  Expr* address = nullptr;
  Expr* align = nullptr;
  Expr* subalign = nullptr;
};

// order may hold the same name twice; mri_finish builds it once. base is given only to the first
// section built without an address of its own.
struct MriState {
  std::vector<std::string> order;
  std::vector<MriSection> sections;  // from SECT, ALIGN and ALIGNMOD
  std::vector<std::pair<std::string, std::string>> aliases;  // new, old
  std::vector<std::string> only_load;
  Expr* base = nullptr;
  unsigned truncate = 0;
};

// A function-local static, so the state exists on first use; mri_reset overwrites it with a fresh
// value rather than replacing the object.
MriState& mri() {
  static MriState state;
  return state;
}

// A later SECT, ALIGN or ALIGNMOD for the same name replaces the earlier.
MriSection& section_named(const std::string& name) {
  for (MriSection& section : mri().sections)
    if (section.name == name) return section;
  mri().sections.push_back(MriSection{name});
  return mri().sections.back();
}

// The section's own address wins; failing that, the base goes to the first section built without
// one. base_used is shared by every call in one mri_finish, so the base is handed out once.
// Example: base set, order a then b, neither with an address: a gets the base and b gets none.
void build_section(const std::string& name, bool& base_used) {
  MriState& state = mri();
  MriSection* settings = nullptr;
  for (MriSection& section : state.sections)
    if (section.name == name) settings = &section;
  Expr* address = settings ? settings->address : nullptr;
  if (!address && !base_used && state.base) {
    address = state.base;
    base_used = true;
  }
  // An empty load list means every section is loaded; once any name is listed, unlisted sections
  // become NoLoad.
  bool loaded = state.only_load.empty() ||
                std::find(state.only_load.begin(), state.only_load.end(), name) != state.only_load.end();
  OutputSectionStatement* section = stmt_enter_output_section(
      name, address, loaded ? SectionType::Normal : SectionType::NoLoad, Constraint::None, ScriptPos{});
  if (settings) {
    section->align = settings->align;
    section->subalign = settings->subalign;
  }
  // Each call adds a wildcard matching one input-section name inside the open output section, so
  // it must run between enter and leave. Aliases whose new name is this section also pull in the
  // old name's input sections.
  auto collect = [](const std::string& section_name) {
    SectionPattern pattern;
    pattern.pattern = section_name;
    stmt_add<WildcardStatement>()->sections.push_back(pattern);
  };
  collect(name);
  for (const auto& [new_name, old_name] : state.aliases) {
    if (new_name == name) collect(old_name);
  }
  stmt_leave_output_section();
}

}  // namespace

void mri_order(const std::string& section) { mri().order.push_back(section); }

void mri_public(const std::string& name, Expr* value) {
  stmt_add_assignment(expr_assign(name, value, false, value->pos));
}

void mri_format(const std::string& name) {
  // %F ends the link, so the format is set to srec only when the name is S or s.
  if (name != "S" && name != "s") knit_message("%F%P: unknown format type %s\n", name.c_str());
  script_tree().output_format = "srec";
}

void mri_section_address(const std::string& section, Expr* address) {
  section_named(section).address = address;
}
void mri_align(const std::string& section, Expr* align) { section_named(section).align = align; }
void mri_alignmod(const std::string& section, Expr* align) {
  section_named(section).subalign = align;
}
void mri_only_load(const std::string& section) { mri().only_load.push_back(section); }

void mri_load(const std::string& file) {
  stmt_add_input_file(file, InputMode::File, script_tree().current_target);
}

void mri_output_name(const std::string& name) {
  LinkOptions& options = link_options();
  // A name given on the command line takes precedence over the script's.
  if (!options.output_name_from_command_line) options.output_name = name;
  stmt_add_output(name);
}

void mri_alias(const std::string& new_name, const std::string& old_name) {
  mri().aliases.emplace_back(new_name, old_name);
}

void mri_base(Expr* base) { mri().base = base; }
void mri_truncate(unsigned length) { mri().truncate = length; }
void mri_extern(const std::string& name) { link_options().undefined_symbols.push_back(name); }

void mri_start(const std::string& name) {
  LinkOptions& options = link_options();
  if (!options.entry_from_command_line) options.entry_symbol = name;
}

void mri_list() { link_options().map_file = "-"; }

// Example: order [a, b, a] and an address set for c: the sections built are a, b, then c. A
// section that only has alignment settings and is not ordered is not built.
void mri_finish() {
  MriState& state = mri();
  bool base_used = false;
  std::vector<std::string> done;
  for (const std::string& name : state.order) {
    if (std::find(done.begin(), done.end(), name) != done.end()) continue;
    build_section(name, base_used);
    done.push_back(name);
  }
  for (const MriSection& section : state.sections) {
    if (!section.address || std::find(done.begin(), done.end(), section.name) != done.end()) continue;
    build_section(section.name, base_used);
    done.push_back(section.name);
  }
  mri_reset();
}

void mri_reset() { mri() = MriState{}; }

}  // namespace knit
