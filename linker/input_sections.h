// Input sections as the placement sees them: a view of each library
// section, the matching of wildcard statements to the sections of the
// loaded files, and the placement of orphans.
#pragma once

#include <xof.h>

#include "sections.h"
#include "stmt.h"
#include "wildcard.h"

namespace knit {

// The view of an input section (made once, kept up to date by the sizing
// walk: its output section and offset).
Section* input_section_view(xof_section* sec);
// Section flags of the placement for an input section's ELF type and flags.
uint32_t input_section_flags(const xof_section* sec);
// Whether a section of an input can reach the output (not a group, a
// symbol or string table, relocations, or a note the linker rebuilds).
bool placeable_input(const xof_section* sec);

// Gives every wildcard statement the input sections it takes (first match
// wins; /DISCARD/ marks them discarded), then places the sections no
// statement took as orphans.
void map_input_sections(xof_link_info* info);

// The files the map file and messages name, by their library handle.
InputFileName input_file_name(const xof* abfd);

}  // namespace knit
