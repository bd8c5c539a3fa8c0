// Status texts and the mapping from section names to the reader's inputs.
#include "xof_dwarf.h"

namespace xof_dwarf {

// Each Status has one fixed text; the return after the switch answers a value outside the
// enumerators.
const char* status_text(Status status) {
  switch (status) {
    case Status::ok: return "no error";
    case Status::truncated: return "debugging information runs past the end of its section";
    case Status::bad_version: return "unsupported DWARF version";
    case Status::bad_header: return "malformed DWARF header";
    case Status::bad_form: return "unknown or misplaced DWARF attribute form";
    case Status::bad_abbrev: return "malformed DWARF abbreviation";
    case Status::bad_compression: return "corrupt or unsupported compressed section";
  }
  return "unknown DWARF error";
}

// The name must start with ".debug_" (7 characters) or ".zdebug_" (8), and the rest must match a
// table suffix exactly. So ".zdebug_line_str" gives "line_str" and the line_str member, and "line"
// does not match it.
Bytes* DebugSections::slot(std::string_view section_name) {
  std::string_view suffix;
  if (section_name.starts_with(".debug_")) suffix = section_name.substr(7);
  else if (section_name.starts_with(".zdebug_")) suffix = section_name.substr(8);
  else return nullptr;
  struct Named {
    std::string_view suffix;
    Bytes DebugSections::*member;
  };
  // Pointers to members let one static table serve any DebugSections; this->*member picks that
  // field of this object.
  static constexpr Named kSlots[] = {
      {"info", &DebugSections::info},         {"abbrev", &DebugSections::abbrev},
      {"line", &DebugSections::line},         {"str", &DebugSections::str},
      {"line_str", &DebugSections::line_str}, {"str_offsets", &DebugSections::str_offsets},
      {"addr", &DebugSections::addr},         {"ranges", &DebugSections::ranges},
      {"rnglists", &DebugSections::rnglists},
  };
  for (const Named& named : kSlots)
    if (named.suffix == suffix) return &(this->*named.member);
  return nullptr;
}

}  // namespace xof_dwarf
