// The link table as the script evaluator sees it: symbols by name, with
// their state, value and section, and the list of undefined references
// that drives archive searching.  Once inputs are read the object-file
// library's link hash table stands behind it: symbols that no script
// assigned show the state and value of the library's entry.
#pragma once

#include <xof.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sections.h"

namespace knit {

enum class SymbolState : unsigned char {
  New, Undefined, WeakUndefined, Defined, WeakDefined, Common, Indirect
};

struct LinkSymbol {
  std::string name;
  SymbolState state = SymbolState::New;
  uint64_t value = 0;
  Section* section = nullptr;
  bool linker_defined = false;
  bool script_defined = false;
  bool rel_from_abs = false;
  bool hidden = false;
  bool referenced_by_regular = false;
  bool on_undefined_list = false;
  // The type and size a script assignment copies from its source symbol.
  unsigned char type = 0;
  uint64_t size = 0;
};

class LinkTable {
 public:
  // Puts the library's table behind this one; VIEW gives the section the
  // evaluator sees for a library section.
  void attach(xof_link_hash_table* table, Section* (*view)(xof_section*));
  // Null when absent and `create` is false.
  LinkSymbol* lookup(const std::string& name, bool create);
  void add_undefined(LinkSymbol* symbol);
  const std::vector<LinkSymbol*>& undefined_list() const { return undefined_; }
  // The symbols scripts assigned, in no particular order.
  std::vector<LinkSymbol*> script_symbols() const;
  void clear();

 private:
  void refresh(LinkSymbol* symbol, const xof_link_hash_entry* entry);

  std::unordered_map<std::string, std::unique_ptr<LinkSymbol>> symbols_;
  std::vector<LinkSymbol*> undefined_;
  xof_link_hash_table* table_ = nullptr;
  Section* (*view_)(xof_section*) = nullptr;
};

LinkTable& link_table();

}  // namespace knit
