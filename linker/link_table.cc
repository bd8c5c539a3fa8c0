/*
 * Keeps the script evaluator's LinkSymbol records by name. Once attach has supplied the library's
 * hash table, each lookup refreshes a record from its library entry, unless a script defined that
 * symbol. Records are made on demand, so a name can exist here without a library entry.
 * add_undefined also creates the library entry and adds it to the library's undefined list, so
 * archive searching sees references made by scripts. clear drops all records and detaches the
 * table, so every LinkSymbol pointer handed out before it no longer refers to a record.
 */
#include "link_table.h"

namespace knit {

void LinkTable::attach(xof_link_hash_table* table, Section* (*view)(xof_section*)) {
  table_ = table;
  view_ = view;
}

// Only defined and weak-defined entries also copy section, value, ELF type, size and the
// linker-defined flag; for other states those fields keep their old values.
void LinkTable::refresh(LinkSymbol* symbol, const xof_link_hash_entry* entry) {
  switch (entry->type) {
    case xof_link_hash_new:
      return;  // what the evaluator noted stands
    case xof_link_hash_undefined: symbol->state = SymbolState::Undefined; return;
    case xof_link_hash_undefweak: symbol->state = SymbolState::WeakUndefined; return;
    case xof_link_hash_common: symbol->state = SymbolState::Common; return;
    case xof_link_hash_indirect: symbol->state = SymbolState::Indirect; return;
    case xof_link_hash_defined:
    case xof_link_hash_defweak:
      break;
  }
  symbol->state = entry->type == xof_link_hash_defined ? SymbolState::Defined : SymbolState::WeakDefined;
  xof_section* section = entry->u.def.section;
  // A missing or absolute section becomes the evaluator's absolute section; any other section goes
  // through the view function given to attach.
  symbol->section = !section || xof_is_abs_section(section) ? absolute_section() : view_(section);
  symbol->value = entry->u.def.value;
  symbol->type = entry->elf_type;
  symbol->size = entry->size;
  symbol->linker_defined = entry->linker_defined;
}

LinkSymbol* LinkTable::lookup(const std::string& name, bool create) {
  auto found = symbols_.find(name);
  LinkSymbol* symbol = found != symbols_.end() ? found->second.get() : nullptr;
  // Script-defined records are never refreshed, so a script's assignment wins over the library's
  // entry.
  if (table_ && !(symbol && symbol->script_defined)) {
    // The library entry is created only when CREATE is set; a local record is made here only when
    // the entry exists.
    xof_link_hash_entry* entry = xof_link_hash_lookup(table_, name.c_str(), create, true, true);
    if (entry && !symbol) {
      auto made = std::make_unique<LinkSymbol>();
      made->name = name;
      symbol = made.get();
      symbols_.emplace(name, std::move(made));
    }
    if (entry) refresh(symbol, entry);
  }
  // With no attached table, or no library entry, a record is still made when CREATE asks for one.
  if (symbol || !create) return symbol;
  auto made = std::make_unique<LinkSymbol>();
  made->name = name;
  symbol = made.get();
  symbols_.emplace(name, std::move(made));
  return symbol;
}

void LinkTable::add_undefined(LinkSymbol* symbol) {
  // The flag keeps each symbol on the list once, however many times scripts refer to it.
  if (symbol->on_undefined_list) return;
  symbol->on_undefined_list = true;
  undefined_.push_back(symbol);
  if (!table_) return;
  // A script's reference pulls archive members as an object's would.
  xof_link_hash_entry* entry = xof_link_hash_lookup(table_, symbol->name.c_str(), true, true, true);
  // Only a brand-new entry is turned undefined and queued; an entry that is already defined,
  // common or undefined keeps its type.
  if (entry && entry->type == xof_link_hash_new) {
    entry->type = xof_link_hash_undefined;
    xof_link_add_undef(table_, entry);
  }
}

std::vector<LinkSymbol*> LinkTable::script_symbols() const {
  std::vector<LinkSymbol*> result;
  // The map is unordered, hence the unspecified order of the result.
  for (const auto& [name, symbol] : symbols_)
    if (symbol->script_defined) result.push_back(symbol.get());
  return result;
}

void LinkTable::clear() {
  symbols_.clear();
  undefined_.clear();
  table_ = nullptr;
  view_ = nullptr;
}

LinkTable& link_table() {
  static LinkTable table;
  return table;
}

}  // namespace knit
