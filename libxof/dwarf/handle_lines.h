// Line information for a libxof handle: the DWARF reader fed with the
// handle's sections through the public libxof calls.  libxof keeps one per
// handle (made on the first lookup) and answers
// xof_find_nearest_line_discriminator, xof_find_inliner_info and
// xof_find_line through it.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <vector>

#include "xof.h"
#include "xof_dwarf.h"

namespace xof_dwarf {

class HandleLines {
 public:
  // Reads, decompresses and (for a relocatable object) relocates the
  // debugging sections of ABFD.  Never fails: an object without usable
  // debugging information still answers from its symbols.
  static std::unique_ptr<HandleLines> open(xof* abfd);

  // The place of OFFSET in SECTION.  SYMBOLS (the handle's canonical table,
  // null-terminated, or null) names the function when the debugging
  // information does not.  The strings live as long as this object.
  bool nearest_line(xof_section* section, xof_symbol** symbols, xof_vma offset, const char** filename,
                    const char** function, unsigned int* line, unsigned int* discriminator);

  // After nearest_line: each call gives the next caller of an inlined
  // function; false when there is none.
  bool inliner_info(const char** filename, const char** function, unsigned int* line);

  // Where SYMBOL (a function or variable) is declared.
  bool find_line(const xof_symbol* symbol, const char** filename, unsigned int* line);

  // The first problem the reader met, for diagnostics.
  Status status() const { return status_; }

 private:
  explicit HandleLines(xof* abfd) : abfd_(abfd) {}
  void place_sections();
  xof_vma base_of(const xof_section* section) const;
  void load_section(xof_section* section);
  void relocate(xof_section* section, std::vector<uint8_t>& bytes);

  xof* abfd_;
  bool relocatable_ = false;
  std::map<const xof_section*, xof_vma> bases_;  // relocatable objects: where each code section is placed
  std::list<std::vector<uint8_t>> owned_;        // decompressed or relocated copies
  std::vector<xof_symbol*> symbols_;             // for relocations
  DebugSections sections_;
  DebugInfo info_;
  Status status_ = Status::ok;
  std::vector<Frame> frames_;
  size_t next_frame_ = 0;
};

}  // namespace xof_dwarf
