// The object-wide index: every unit's functions and inlined calls with
// their address ranges, every line table's sequences, and the variables at
// fixed addresses; then the lookups over them.
#include <algorithm>
#include <map>
#include <memory>

#include "dwarf_constants.h"
#include "units.h"

namespace xof_dwarf {
namespace {

// How many abstract-origin and specification links a name lookup follows:
// real chains are one or two long, a cycle must not spin.
constexpr int kMaxDieLinks = 16;

// One subprogram or inlined call that has addresses. Its ranges are ranges[first_range,
// first_range + range_count). The functions placed under it lie between its index and subtree_end.
// The call_ fields give where it was inlined and are zero when absent.
struct Function {
  uint64_t die;
  uint32_t unit;
  uint32_t subtree_end;  // index just past the calls inlined into it
  uint32_t first_range;
  uint32_t range_count;
  uint32_t call_file;
  uint32_t call_line;
  uint32_t call_column;
  uint32_t call_discriminator;
  bool inlined;
};

// An address interval with `reach`, the largest end among it and every
// interval sorted before it, so a search for the intervals holding an
// address can stop walking back as soon as nothing earlier reaches it.
struct Span {
  // low..high is half-open. first_row and end_row bound a sequence's rows and stay zero for
  // functions.
  uint64_t low;
  uint64_t high;
  uint64_t reach;
  uint32_t target;  // function, or line table
  uint32_t first_row;
  uint32_t end_row;
};

struct Variable {
  uint64_t address;
  uint64_t die;
};

// Sorts by start, then stores the running maximum end. For example, [0,100), [10,20) and [30,40)
// all get reach 100.
void sort_spans(std::vector<Span>& spans) {
  std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.low < b.low; });
  uint64_t reach = 0;
  for (Span& span : spans) {
    reach = std::max(reach, span.high);
    span.reach = reach;
  }
}

// The interval holding `address` that starts last.
const Span* find_span(const std::vector<Span>& spans, uint64_t address) {
  // Walks back from the last span starting at or before the address, and returns the first span
  // that holds it. For address 50 with the spans above, [30,40) and [10,20) miss but their reach
  // of 100 continues the walk, and [0,100) is returned.
  auto it = std::upper_bound(spans.begin(), spans.end(), address,
                             [](uint64_t a, const Span& s) { return a < s.low; });
  while (it != spans.begin()) {
    --it;
    if (it->reach <= address) break;
    if (address < it->high) return &*it;
  }
  return nullptr;
}

// What a DIE and the DIEs it refers to say about a function or variable.
struct DieSummary {
  // decl_unit indexes units and names the unit whose line table decl_file refers to; -1 means no
  // decl_file was read.
  std::string_view linkage_name;
  std::string_view name;
  uint64_t decl_file = 0;
  uint64_t decl_line = 0;
  int32_t decl_unit = -1;
};

}  // namespace

// Built once by load_units; the lookups only read it.
struct DebugInfo::Index {
  DebugSections sections;
  std::vector<Unit> units;
  std::map<uint64_t, std::unique_ptr<AbbrevTable>> abbrevs;
  std::vector<LineTable> line_tables;
  std::map<uint64_t, uint32_t> line_table_at;  // .debug_line offset -> line table
  std::vector<Function> functions;             // preorder: calls inlined into a function follow it
  std::vector<AddressRange> ranges;            // of the functions
  std::vector<Span> top_functions;
  std::vector<Span> sequences;
  std::vector<Variable> variables;

  Status load_units();
  Status walk_unit(uint32_t unit_index);
  Status read_unit_root(ByteCursor& cursor, Unit& unit, bool& has_children);
  int32_t line_table(uint64_t offset, std::string_view comp_dir, uint8_t address_size, Status& status);
  void load_loose_line_tables(Status& status);
  void index_sequences();

  const Unit* unit_at(uint64_t die_offset) const;
  DieSummary summarize(uint64_t die_offset) const;
  std::string_view function_name(uint32_t function) const;
  std::string_view file_name(int32_t unit, uint64_t file) const;
  bool contains(const Function& function, uint64_t address) const;
  void function_chain(uint64_t address, std::vector<uint32_t>& chain) const;
};

namespace {

struct DieAttributes {
  AttributeValue low_pc, high_pc, ranges, location;
  AttributeValue call_file, call_line, call_column, call_discriminator;
  bool has_low_pc = false, has_high_pc = false, has_ranges = false, has_location = false;
};

// Accepts only an expression that is exactly one DW_OP_addr, or DW_OP_addrx or
// DW_OP_GNU_addr_index with its operand. Anything left after that op fails at_end.
bool location_address(const DebugSections& sections, const Unit& unit, const AttributeValue& value,
                      uint64_t& out) {
  ByteCursor cursor(value.block, sections.big_endian);
  uint8_t op = cursor.u8();
  if (op == DW_OP_addr) out = cursor.address(unit.address_size);
  else if (op == DW_OP_addrx || op == DW_OP_GNU_addr_index) {
    if (!indexed_address(sections, unit, cursor.uleb128(), out)) return false;
  } else return false;
  return cursor.ok() && cursor.at_end();
}

}  // namespace

Status DebugInfo::Index::read_unit_root(ByteCursor& cursor, Unit& unit, bool& has_children) {
  uint64_t code = cursor.uleb128();
  if (!cursor.ok()) return Status::truncated;
  const Abbrev* abbrev = unit.abbrevs->find(code);
  if (!abbrev) return Status::bad_abbrev;
  has_children = abbrev->has_children;
  // The bases must be known before the other attributes can be read, and
  // they may come after them.
  std::vector<std::pair<uint16_t, AttributeValue>> values;
  for (uint32_t i = 0; i < abbrev->spec_count; ++i) {
    const AttributeSpec& spec = unit.abbrevs->specs[abbrev->first_spec + i];
    AttributeValue value;
    if (!read_attribute(cursor, unit, spec.form, spec.implicit_const, value)) return Status::bad_form;
    values.emplace_back(spec.attribute, value);
    switch (spec.attribute) {
      case DW_AT_str_offsets_base: unit.str_offsets_base = value.value; break;
      case DW_AT_addr_base:
      case DW_AT_GNU_addr_base: unit.addr_base = value.value; break;
      case DW_AT_rnglists_base: unit.rnglists_base = value.value; break;
      default: break;
    }
  }
  if (!cursor.ok()) return Status::truncated;
  uint64_t stmt_list = 0;
  bool has_stmt_list = false;
  // This second pass runs after every base is recorded, so low_pc and comp_dir can be read
  // whatever their order in the DIE. stmt_list counts only in an offset form.
  for (const auto& [attribute, value] : values) {
    switch (attribute) {
      case DW_AT_low_pc: attribute_address(sections, unit, value, unit.base_address); break;
      case DW_AT_comp_dir: attribute_string(sections, unit, value, unit.comp_dir); break;
      case DW_AT_stmt_list:
        stmt_list = value.value;
        has_stmt_list = value.form == DW_FORM_sec_offset || value.form == DW_FORM_data4 ||
                        value.form == DW_FORM_data8;
        break;
      default: break;
    }
  }
  Status status = Status::ok;
  if (has_stmt_list) unit.line_table = line_table(stmt_list, unit.comp_dir, unit.address_size, status);
  return status;
}

// Tables are memoised by .debug_line offset, so units that share a table and the loose-table scan
// parse it once; status is set only by a new parse. A partly failed parse is still kept if it read
// a header (end nonzero); otherwise -1 is returned.
int32_t DebugInfo::Index::line_table(uint64_t offset, std::string_view comp_dir, uint8_t address_size,
                                     Status& status) {
  auto found = line_table_at.find(offset);
  if (found != line_table_at.end()) return int32_t(found->second);
  LineTable table;
  status = parse_line_table(sections, offset, comp_dir, address_size, table);
  if (table.end == 0) return -1;  // not even a header to keep
  line_tables.push_back(std::move(table));
  line_table_at[offset] = uint32_t(line_tables.size() - 1);
  return int32_t(line_tables.size() - 1);
}

Status DebugInfo::Index::walk_unit(uint32_t unit_index) {
  const Unit& unit = units[unit_index];
  ByteCursor cursor(sections.info, sections.big_endian, unit.first_die);
  bool has_children = false;
  Status status = read_unit_root(cursor, units[unit_index], has_children);
  if (!has_children || !cursor.ok()) return status;

  struct Open {
    uint32_t depth;
    int64_t function;  // -1 for a function without addresses
  };
  std::vector<Open> open;
  // Pops open entries at this depth or deeper. Each popped function's subtree_end becomes the
  // current function count, covering everything recorded beneath it.
  auto close_to = [&](uint32_t depth) {
    while (!open.empty() && open.back().depth >= depth) {
      if (open.back().function >= 0) functions[open.back().function].subtree_end = uint32_t(functions.size());
      open.pop_back();
    }
  };
  // Depth 1 is the level of the root's children.
  uint32_t depth = 1;
  Status result = status;
  while (cursor.offset() < unit.end) {
    uint64_t die = cursor.offset();
    uint64_t code = cursor.uleb128();
    if (!cursor.ok()) return Status::truncated;
    // A null entry ends one sibling list, and reaching depth 0 means the root's children are done.
    if (code == 0) {
      if (--depth == 0) break;
      continue;
    }
    // A DIE at this depth closes earlier siblings and their descendants before it may open itself.
    close_to(depth);
    const Abbrev* abbrev = unit.abbrevs->find(code);
    if (!abbrev) {
      close_to(0);
      return Status::bad_abbrev;
    }
    // Other tags still have every attribute read, because that is what advances the cursor.
    bool wanted = abbrev->tag == DW_TAG_subprogram || abbrev->tag == DW_TAG_inlined_subroutine ||
                  abbrev->tag == DW_TAG_variable;
    DieAttributes attributes;
    for (uint32_t i = 0; i < abbrev->spec_count; ++i) {
      const AttributeSpec& spec = unit.abbrevs->specs[abbrev->first_spec + i];
      AttributeValue value;
      if (!read_attribute(cursor, unit, spec.form, spec.implicit_const, value)) {
        close_to(0);
        return Status::bad_form;
      }
      if (!wanted) continue;
      switch (spec.attribute) {
        case DW_AT_low_pc: attributes.low_pc = value; attributes.has_low_pc = true; break;
        case DW_AT_high_pc: attributes.high_pc = value; attributes.has_high_pc = true; break;
        case DW_AT_ranges: attributes.ranges = value; attributes.has_ranges = true; break;
        case DW_AT_location: attributes.location = value; attributes.has_location = true; break;
        case DW_AT_call_file: attributes.call_file = value; break;
        case DW_AT_call_line: attributes.call_line = value; break;
        case DW_AT_call_column: attributes.call_column = value; break;
        case DW_AT_GNU_discriminator: attributes.call_discriminator = value; break;
        default: break;
      }
    }
    if (!cursor.ok() || cursor.offset() > unit.end) {
      close_to(0);
      return Status::truncated;
    }

    if (abbrev->tag == DW_TAG_variable) {
      uint64_t address;
      if (attributes.has_location && !attributes.location.block.empty() &&
          location_address(sections, unit, attributes.location, address))
        variables.push_back({address, die});
    } else if (wanted) {
      uint32_t first_range = uint32_t(ranges.size());
      uint64_t low = 0, high = 0;
      // A low/high pair is preferred. An address-form high_pc is the end; a constant is a length,
      // so low 0x1000 with 0x20 gives [0x1000,0x1020). Empty intervals are dropped.
      if (attributes.has_low_pc && attributes.has_high_pc &&
          attribute_address(sections, unit, attributes.low_pc, low)) {
        if (is_address_form(attributes.high_pc.form)) attribute_address(sections, unit, attributes.high_pc, high);
        else if (attribute_constant(attributes.high_pc, high)) high += low;
        if (low < high) ranges.push_back({low, high});
      } else if (attributes.has_ranges) {
        Status ranges_status = read_ranges(sections, unit, attributes.ranges, ranges);
        // A ranges error is kept as the first error, but the walk goes on.
        if (result == Status::ok) result = ranges_status;
      }
      int64_t index = -1;
      // Only a DIE with at least one range becomes a Function. Its subtree_end starts just past
      // itself and is widened by close_to.
      if (ranges.size() > first_range) {
        Function function{};
        function.die = die;
        function.unit = unit_index;
        function.first_range = first_range;
        function.range_count = uint32_t(ranges.size() - first_range);
        function.subtree_end = uint32_t(functions.size() + 1);
        // Only a call nested directly under a recorded function is inlined. An inlined subroutine
        // whose parent had no addresses is indexed as top level instead.
        function.inlined = abbrev->tag == DW_TAG_inlined_subroutine && !open.empty() && open.back().function >= 0;
        uint64_t value = 0;
        if (attribute_constant(attributes.call_file, value)) function.call_file = uint32_t(value);
        if (attribute_constant(attributes.call_line, value)) function.call_line = uint32_t(value);
        if (attribute_constant(attributes.call_column, value)) function.call_column = uint32_t(value);
        if (attribute_constant(attributes.call_discriminator, value)) function.call_discriminator = uint32_t(value);
        index = int64_t(functions.size());
        functions.push_back(function);
        if (!function.inlined) {
          for (uint32_t r = first_range; r < ranges.size(); ++r)
            top_functions.push_back({ranges[r].low, ranges[r].high, 0, uint32_t(index), 0, 0});
        }
      }
      // Entries with index -1 are pushed too, so the depth bookkeeping holds and their children
      // are not marked as inlined.
      if (abbrev->has_children) open.push_back({depth, index});
    }
    // Every DIE with children deepens the walk, wanted or not, to match the null entries that end
    // its list.
    if (abbrev->has_children) ++depth;
  }
  close_to(0);
  return result;
}

Status DebugInfo::Index::load_units() {
  Status first = Status::ok;
  auto note = [&first](Status status) {
    if (first == Status::ok) first = status;
  };
  ByteCursor cursor(sections.info, sections.big_endian);
  while (!cursor.at_end()) {
    Unit unit;
    Status status = parse_unit_header(cursor, unit);
    if (status != Status::ok) {
      note(status);  // without a sound length the next unit cannot be found
      break;
    }
    // Seeking to the end first lets the next header be found however the walk of this unit goes.
    cursor.seek(unit.end);
    if (unit.unit_type != DW_UT_compile && unit.unit_type != DW_UT_partial && unit.unit_type != DW_UT_skeleton)
      continue;
    auto& table = abbrevs[unit.abbrev_offset];
    if (!table) {
      table = std::make_unique<AbbrevTable>();
      Status abbrev_status = parse_abbrev_table(sections.abbrev, unit.abbrev_offset, *table);
      if (abbrev_status != Status::ok) note(abbrev_status);
    }
    unit.abbrevs = table.get();
    units.push_back(unit);
    Status walk_status = walk_unit(uint32_t(units.size() - 1));
    if (walk_status != Status::ok) note(walk_status);
  }
  load_loose_line_tables(first);
  index_sequences();
  sort_spans(top_functions);
  std::stable_sort(variables.begin(), variables.end(),
                   [](const Variable& a, const Variable& b) { return a.address < b.address; });
  return first;
}

// Line tables that no unit names still map addresses (assembler output,
// units this reader skipped).
void DebugInfo::Index::load_loose_line_tables(Status& first) {
  // Parses .debug_line tables back to back from offset 0, with no compilation directory and
  // address size 0; tables already loaded come from the memo. The scan stops at a table that
  // cannot be read or whose end does not advance past its start.
  uint64_t offset = 0;
  while (offset < sections.line.size()) {
    Status status = Status::ok;
    int32_t index = line_table(offset, {}, 0, status);
    if (first == Status::ok) first = status;
    if (index < 0 || line_tables[index].end <= offset) break;
    offset = line_tables[index].end;
  }
}

// Each end_sequence row closes the sequence starting at first. Its rows are sorted by address,
// stably, leaving the end row outside the sorted and searched range. A sequence runs from its
// first address to the end row's address, and one that is empty or does not rise is not indexed.
void DebugInfo::Index::index_sequences() {
  for (uint32_t t = 0; t < line_tables.size(); ++t) {
    std::vector<LineRow>& rows = line_tables[t].rows;
    uint32_t first = 0;
    for (uint32_t i = 0; i < rows.size(); ++i) {
      if (!rows[i].end_sequence) continue;
      auto by_address = [](const LineRow& a, const LineRow& b) { return a.address < b.address; };
      if (!std::is_sorted(rows.begin() + first, rows.begin() + i, by_address))
        std::stable_sort(rows.begin() + first, rows.begin() + i, by_address);
      if (first < i && rows[first].address < rows[i].address)
        sequences.push_back({rows[first].address, rows[i].address, 0, t, first, i});
      first = i + 1;
    }
  }
  sort_spans(sequences);
}

const Unit* DebugInfo::Index::unit_at(uint64_t die_offset) const {
  // The previous unit before the first one starting past the offset is the only candidate. The DIE
  // must lie in its DIE area, not its header.
  auto it = std::upper_bound(units.begin(), units.end(), die_offset,
                             [](uint64_t offset, const Unit& unit) { return offset < unit.offset; });
  if (it == units.begin()) return nullptr;
  --it;
  return die_offset >= it->first_die && die_offset < it->end ? &*it : nullptr;
}

// Follows abstract_origin or specification links, at most kMaxDieLinks of them. Each field takes
// the first value found, so the DIE nearest the start of the chain wins, and a linkage name ends
// the walk. decl_unit records the unit where decl_file was read. A read error returns what is
// gathered so far.
DieSummary DebugInfo::Index::summarize(uint64_t die_offset) const {
  DieSummary summary;
  for (int link = 0; link < kMaxDieLinks; ++link) {
    const Unit* unit = unit_at(die_offset);
    if (!unit) break;
    ByteCursor cursor(sections.info, sections.big_endian, die_offset);
    const Abbrev* abbrev = unit->abbrevs->find(cursor.uleb128());
    if (!abbrev || !cursor.ok()) break;
    bool linked = false;
    uint64_t next = 0;
    for (uint32_t i = 0; i < abbrev->spec_count; ++i) {
      const AttributeSpec& spec = unit->abbrevs->specs[abbrev->first_spec + i];
      AttributeValue value;
      if (!read_attribute(cursor, *unit, spec.form, spec.implicit_const, value) || !cursor.ok()) return summary;
      std::string_view text;
      switch (spec.attribute) {
        case DW_AT_linkage_name:
        case DW_AT_MIPS_linkage_name:
          if (summary.linkage_name.empty() && attribute_string(sections, *unit, value, text))
            summary.linkage_name = text;
          break;
        case DW_AT_name:
          if (summary.name.empty() && attribute_string(sections, *unit, value, text)) summary.name = text;
          break;
        case DW_AT_decl_file:
          if (summary.decl_unit < 0 && attribute_constant(value, summary.decl_file))
            summary.decl_unit = int32_t(unit - units.data());
          break;
        case DW_AT_decl_line:
          if (summary.decl_line == 0) attribute_constant(value, summary.decl_line);
          break;
        case DW_AT_abstract_origin:
        case DW_AT_specification:
          if (!linked) linked = attribute_reference(*unit, value, next);
          break;
        default: break;
      }
    }
    if (!linked || !summary.linkage_name.empty()) break;
    die_offset = next;
  }
  return summary;
}

std::string_view DebugInfo::Index::function_name(uint32_t function) const {
  DieSummary summary = summarize(functions[function].die);
  // The linkage name is preferred; the plain name is used when no linkage name was found.
  return summary.linkage_name.empty() ? summary.name : summary.linkage_name;
}

std::string_view DebugInfo::Index::file_name(int32_t unit, uint64_t file) const {
  // An empty result means the unit, its line table or the file index is unknown.
  if (unit < 0 || units[unit].line_table < 0) return {};
  const FileEntry* entry = line_tables[units[unit].line_table].file(file);
  return entry ? std::string_view(entry->path) : std::string_view();
}

bool DebugInfo::Index::contains(const Function& function, uint64_t address) const {
  for (uint32_t r = function.first_range; r < function.first_range + function.range_count; ++r)
    if (ranges[r].low <= address && address < ranges[r].high) return true;
  return false;
}

// The outermost function holding `address`, then each call inlined into the
// previous one that holds it too.
void DebugInfo::Index::function_chain(uint64_t address, std::vector<uint32_t>& chain) const {
  // After the outermost function, the scan walks its subtree in preorder. An inlined call holding
  // the address is appended and the scan narrows to that call's subtree; any other candidate's
  // subtree is skipped whole. For example, with f (end 4), g at 1 (end 3), h at 2 (end 3) and k at
  // 3 (end 4), an address inside only k skips g and h and gives f, k.
  chain.clear();
  const Span* span = find_span(top_functions, address);
  if (!span) return;
  uint32_t current = span->target;
  chain.push_back(current);
  uint32_t i = current + 1, end = functions[current].subtree_end;
  while (i < end) {
    const Function& candidate = functions[i];
    if (candidate.inlined && contains(candidate, address)) {
      chain.push_back(i);
      end = candidate.subtree_end;
      ++i;
    } else {
      // max keeps the scan moving even when a subtree_end does not lie past i.
      i = std::max(candidate.subtree_end, i + 1);
    }
  }
}

DebugInfo::DebugInfo() = default;
DebugInfo::~DebugInfo() = default;
DebugInfo::DebugInfo(DebugInfo&&) noexcept = default;
DebugInfo& DebugInfo::operator=(DebugInfo&&) noexcept = default;

Status DebugInfo::load(const DebugSections& sections) {
  // A new load discards any earlier index.
  index_ = std::make_unique<Index>();
  index_->sections = sections;
  return index_->load_units();
}

const std::vector<LineTable>& DebugInfo::line_tables() const {
  // Before any load, an empty static vector is returned.
  static const std::vector<LineTable> kNone;
  return index_ ? index_->line_tables : kNone;
}

// Frames are ordered innermost first. The innermost frame takes its file, line and column from the
// last line row at or below the address and its name from the innermost function. Each outer frame
// names a caller and takes its position from the call site recorded on the callee inlined into it.
bool DebugInfo::lookup(uint64_t address, std::vector<Frame>& frames) const {
  frames.clear();
  if (!index_) return false;
  const Index& index = *index_;
  Frame innermost;
  bool found = false;
  if (const Span* sequence = find_span(index.sequences, address)) {
    const std::vector<LineRow>& rows = index.line_tables[sequence->target].rows;
    auto row = std::upper_bound(rows.begin() + sequence->first_row, rows.begin() + sequence->end_row, address,
                                [](uint64_t a, const LineRow& r) { return a < r.address; });
    if (row != rows.begin() + sequence->first_row) {
      --row;
      const FileEntry* file = index.line_tables[sequence->target].file(row->file);
      if (file) innermost.file = file->path;
      innermost.line = row->line;
      innermost.column = row->column;
      innermost.discriminator = row->discriminator;
      found = true;
    }
  }
  std::vector<uint32_t> chain;
  index.function_chain(address, chain);
  if (!found && chain.empty()) return false;
  if (!chain.empty()) innermost.function = index.function_name(chain.back());
  frames.push_back(innermost);
  // k runs from the innermost call down to 1; chain[k - 1] is the function the call at chain[k]
  // was inlined into.
  for (size_t k = chain.size(); k-- > 1;) {
    const Function& call = index.functions[chain[k]];
    Frame caller;
    caller.function = index.function_name(chain[k - 1]);
    caller.file = index.file_name(int32_t(call.unit), call.call_file);
    caller.line = call.call_line;
    caller.column = call.call_column;
    caller.discriminator = call.call_discriminator;
    frames.push_back(caller);
  }
  return true;
}

// Checks the function whose span holds the address, then each variable at exactly that address. A
// match needs the name to equal the linkage or plain name, plus a known declaration file and line.
// On a match, out gets the declaration position under the given name.
bool DebugInfo::symbol_line(std::string_view name, uint64_t address, Frame& out) const {
  if (!index_ || name.empty()) return false;
  const Index& index = *index_;
  auto matches = [&](const DieSummary& summary) {
    if (summary.linkage_name != name && summary.name != name) return false;
    if (summary.decl_unit < 0 || summary.decl_line == 0) return false;
    out = Frame{};
    out.function = name;
    out.file = index.file_name(summary.decl_unit, summary.decl_file);
    out.line = uint32_t(summary.decl_line);
    return !out.file.empty();
  };
  if (const Span* span = find_span(index.top_functions, address))
    if (matches(index.summarize(index.functions[span->target].die))) return true;
  auto it = std::lower_bound(index.variables.begin(), index.variables.end(), address,
                             [](const Variable& v, uint64_t a) { return v.address < a; });
  for (; it != index.variables.end() && it->address == address; ++it)
    if (matches(index.summarize(it->die))) return true;
  return false;
}

}  // namespace xof_dwarf
