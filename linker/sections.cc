/*
 * Holds the two special sections as function-local statics, each built once with its run and load
 * addresses already marked assigned.
 */
#include "sections.h"

namespace knit {

namespace {

Section make_special(const char* name) {
  Section section;
  section.name = name;
  section.address_assigned = true;
  section.load_address_assigned = true;
  return section;
}

}  // namespace

Section* absolute_section() {
  static Section section = [] {
    Section made = make_special("*ABS*");
    return made;
  }();
  // The absolute section is its own output section, so following output_section from an absolute
  // value stays absolute.
  section.output_section = &section;
  return &section;
}

Section* undefined_section() {
  static Section section = make_special("*UND*");
  return &section;
}

}  // namespace knit
