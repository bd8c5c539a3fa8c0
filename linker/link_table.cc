#include "link_table.h"

namespace knit {

LinkSymbol* LinkTable::lookup(const std::string& name, bool create) {
  auto found = symbols_.find(name);
  if (found != symbols_.end()) return found->second.get();
  if (!create) return nullptr;
  auto symbol = std::make_unique<LinkSymbol>();
  symbol->name = name;
  LinkSymbol* result = symbol.get();
  symbols_.emplace(name, std::move(symbol));
  return result;
}

void LinkTable::add_undefined(LinkSymbol* symbol) {
  if (symbol->on_undefined_list) return;
  symbol->on_undefined_list = true;
  undefined_.push_back(symbol);
}

void LinkTable::clear() {
  symbols_.clear();
  undefined_.clear();
}

LinkTable& link_table() {
  static LinkTable table;
  return table;
}

}  // namespace knit
