// Matching of input files and sections against the patterns of wildcard
// statements: fnmatch for patterns with "?", "*" or "[", else exact
// names; "ARCHIVE:MEMBER" file patterns; EXCLUDE_FILE lists; and
// INPUT_SECTION_FLAGS requirements.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stmt.h"

namespace knit {

// An input file as the patterns see it; `archive` is empty unless the
// file is an archive member.
struct InputFileName {
  std::string name;
  std::string archive;
};

bool name_matches(const std::string& pattern, const std::string& name);
bool file_matches(const std::string& pattern, const InputFileName& file);
bool file_excluded(const std::vector<std::string>& excludes, const InputFileName& file);

// Parses INPUT_SECTION_FLAGS words ("SHF_ALLOC", "!SHF_WRITE", ...) into
// required and forbidden ELF section flags; an unknown word is an error.
SectionFlagRequirement section_flag_requirement(const std::vector<std::string>& words);

bool section_matches(const SectionPattern& pattern, const std::string& section_name,
                     uint64_t elf_flags, const InputFileName& file);

}  // namespace knit
