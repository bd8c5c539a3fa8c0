/*
 * Decides whether input files and sections match a wildcard statement's patterns. name_matches is
 * the primitive. file_matches splits an "ARCHIVE:MEMBER" pattern and applies it to each half.
 * file_excluded tries each EXCLUDE_FILE entry. section_matches combines the section name, those
 * exclusions and the flag words, which section_flag_requirement turns into masks.
 */
#include "wildcard.h"

#include <fnmatch.h>

#include <cstring>

#include "msg.h"

namespace knit {

namespace {

struct ElfFlagName {
  const char* name;
  uint64_t value;
};

constexpr ElfFlagName kElfFlags[] = {
    {"SHF_WRITE", 0x1},          {"SHF_ALLOC", 0x2},          {"SHF_EXECINSTR", 0x4},
    {"SHF_MERGE", 0x10},         {"SHF_STRINGS", 0x20},       {"SHF_INFO_LINK", 0x40},
    {"SHF_LINK_ORDER", 0x80},    {"SHF_OS_NONCONFORMING", 0x100}, {"SHF_GROUP", 0x200},
    {"SHF_TLS", 0x400},          {"SHF_COMPRESSED", 0x800},   {"SHF_GNU_RETAIN", 0x200000},
    {"SHF_EXCLUDE", 0x80000000},
};

// Only these three characters send a pattern through fnmatch; any other pattern must equal the
// name exactly.
bool has_wildcard(const std::string& pattern) { return pattern.find_first_of("?*[") != std::string::npos; }

}  // namespace

bool name_matches(const std::string& pattern, const std::string& name) {
  // With flags 0, "*" also matches "/" and a leading dot, since neither FNM_PATHNAME nor
  // FNM_PERIOD is set.
  if (has_wildcard(pattern)) return fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
  return pattern == name;
}

bool file_matches(const std::string& pattern, const InputFileName& file) {
  // Only the first colon splits, so in "lib.a:x:y.o" the member part is "x:y.o".
  size_t colon = pattern.find(':');
  if (colon == std::string::npos) return name_matches(pattern, file.name);
  std::string archive = pattern.substr(0, colon);
  std::string member = pattern.substr(colon + 1);
  // An empty member part, as in "libc.a:", accepts any member name.
  if (!member.empty() && !name_matches(member, file.name)) return false;
  // "ARCHIVE:" names archive members; ":MEMBER" names files outside archives.
  if (archive.empty()) return file.archive.empty();
  // "lib*.a:foo.o" matches foo.o inside libc.a, but not a loose foo.o, whose archive is empty.
  return !file.archive.empty() && name_matches(archive, file.archive);
}

bool file_excluded(const std::vector<std::string>& excludes, const InputFileName& file) {
  for (const std::string& exclude : excludes)
    if (file_matches(exclude, file)) return true;
  return false;
}

SectionFlagRequirement section_flag_requirement(const std::vector<std::string>& words) {
  SectionFlagRequirement requirement;
  for (const std::string& word : words) {
    // "!SHF_WRITE" sets negated and drops the "!" before the lookup; an empty word is looked up as
    // it is and reported as unrecognised.
    bool negated = !word.empty() && word[0] == '!';
    std::string name = negated ? word.substr(1) : word;
    const ElfFlagName* found = nullptr;
    for (const ElfFlagName& flag : kElfFlags)
      if (name == flag.name) found = &flag;
    if (!found) {
      // The word is reported and skipped, so the other words still add to the masks.
      knit_message("%X%P:%pS: unrecognised INPUT_SECTION_FLAGS `%s'\n", nullptr, word.c_str());
      continue;
    }
    (negated ? requirement.forbidden : requirement.required) |= static_cast<uint32_t>(found->value);
  }
  return requirement;
}

bool section_matches(const SectionPattern& pattern, const std::string& section_name,
                     uint64_t elf_flags, const InputFileName& file) {
  if (!name_matches(pattern.pattern, section_name)) return false;
  if (file_excluded(pattern.exclude_files, file)) return false;
  if (!pattern.flags.empty()) {
    // Parsed again on each call, so an unknown word is reported once per section tested.
    SectionFlagRequirement requirement = section_flag_requirement(pattern.flags);
    // Every required bit must be set and no forbidden one: with SHF_ALLOC required and SHF_WRITE
    // forbidden, flags 0x2 pass and 0x3 fail.
    if ((elf_flags & requirement.required) != requirement.required) return false;
    if (elf_flags & requirement.forbidden) return false;
  }
  return true;
}

}  // namespace knit
