// The statement tree: what the script parser and the command line build
// and what the link walks.  Statements live in singly linked lists with a
// tail pointer; the parser appends to the current list, which is a stack
// (an output section or a group pushes its child list).
#pragma once

#include <xof.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "expr.h"
#include "msg.h"
#include "sections.h"

namespace knit {

enum class StatementKind : unsigned char {
  Address, Assignment, Data, Fill, Group, InputSection, InputFile, Insert, OutputSection,
  Output, Padding, Reloc, Target, Wildcard, Constructors, ObjectSymbols
};

struct Statement {
  explicit Statement(StatementKind k) : kind(k) {}
  virtual ~Statement() = default;
  StatementKind kind;
  Statement* next = nullptr;
};

struct StatementList {
  StatementList() = default;
  // The tail points into the list itself: lists are never copied.
  StatementList(const StatementList&) = delete;
  StatementList& operator=(const StatementList&) = delete;
  Statement* head = nullptr;
  Statement** tail = &head;
  void append(Statement* statement);
  void clear() {
    head = nullptr;
    tail = &head;
  }
  bool empty() const { return head == nullptr; }
};

struct AddressStatement : Statement {
  AddressStatement() : Statement(StatementKind::Address) {}
  std::string section_name;
  Expr* address = nullptr;
  bool segment = false;
};

struct AssignmentStatement : Statement {
  AssignmentStatement() : Statement(StatementKind::Assignment) {}
  Expr* expression = nullptr;
};

enum class DataType : unsigned char { Byte, Short, Long, Quad, Squad };
unsigned data_size(DataType type);

struct DataStatement : Statement {
  DataStatement() : Statement(StatementKind::Data) {}
  DataType type = DataType::Byte;
  Expr* expression = nullptr;
  uint64_t value = 0;
  Section* output_section = nullptr;
  uint64_t output_offset = 0;
};

struct FillStatement : Statement {
  FillStatement() : Statement(StatementKind::Fill) {}
  FillPattern fill;
  uint64_t size = 0;
  Section* output_section = nullptr;
};

struct GroupStatement : Statement {
  GroupStatement() : Statement(StatementKind::Group) {}
  StatementList children;
};

struct InputSectionStatement : Statement {
  InputSectionStatement() : Statement(StatementKind::InputSection) {}
  Section* section = nullptr;
  const struct SectionPattern* pattern = nullptr;
};

enum class InputMode : unsigned char { File, Library, JustSymbols, Marker, Fake, SearchFile };

struct InputFileStatement : Statement {
  InputFileStatement() : Statement(StatementKind::InputFile) {}
  std::string filename;
  std::string local_name;
  InputMode mode = InputMode::File;
  std::string target;
  std::string extra_search_dir;
  bool real = false, loaded = false, search_dirs = false, full_name_given = false;
  bool whole_archive = false, as_needed = false, add_needed = false, dynamic = true;
  bool sysrooted = false, just_symbols = false, claimed = false, missing = false;
  ObjectRef object;  // the opened file as messages name it
  xof* handle = nullptr;  // an opened object or archive
  InputFileStatement* next_real_file = nullptr;
};

struct InsertStatement : Statement {
  InsertStatement() : Statement(StatementKind::Insert) {}
  std::string where;
  bool is_before = false;
};

enum class SectionType : unsigned char { Normal, NoLoad, DSect, Copy, Info, Overlay };
enum class Constraint : unsigned char { None, OnlyIfRo, OnlyIfRw, Special };

struct MemoryRegion;

struct OutputSectionStatement : Statement {
  OutputSectionStatement() : Statement(StatementKind::OutputSection) {}
  std::string name;
  Expr* address = nullptr;
  Expr* load_base = nullptr;
  Expr* align = nullptr;
  Expr* subalign = nullptr;
  Expr* block = nullptr;
  bool align_with_input = false;
  SectionType type = SectionType::Normal;
  Constraint constraint = Constraint::None;
  int constraint_index = 0;  // negative while INSERT moves the statement
  StatementList children;
  MemoryRegion* region = nullptr;
  MemoryRegion* load_region = nullptr;
  std::vector<std::string> phdrs;
  Expr* fill_expression = nullptr;
  FillPattern fill;
  Section* bfd_section = nullptr;  // the output section, once made
  OutputSectionStatement* prev = nullptr;
  OutputSectionStatement* next_output = nullptr;
  bool processed = false, ignored = false, all_input_readonly = false, after_end = false;
  bool update_dot = false, in_overlay = false, in_list = false;
  bool orphan = false;  // made for an input section no statement took
  ScriptPos pos;
};

struct OutputStatement : Statement {
  OutputStatement() : Statement(StatementKind::Output) {}
  std::string name;
};

struct PaddingStatement : Statement {
  PaddingStatement() : Statement(StatementKind::Padding) {}
  Section* output_section = nullptr;
  uint64_t output_offset = 0, size = 0;
  FillPattern fill;
};

struct RelocStatement : Statement {
  RelocStatement() : Statement(StatementKind::Reloc) {}
  std::string reloc_name;
  std::string symbol;
  Section* section = nullptr;
  Expr* addend = nullptr;
  Section* output_section = nullptr;
  uint64_t output_offset = 0;
};

struct TargetStatement : Statement {
  TargetStatement() : Statement(StatementKind::Target) {}
  std::string target;
};

enum class SortKind : unsigned char {
  None, ByName, ByAlignment, NameThenAlignment, AlignmentThenName, SortNone, ByInitPriority
};

struct SectionFlagRequirement {
  uint32_t required = 0;
  uint32_t forbidden = 0;
};

struct SectionPattern {
  std::string pattern;
  std::vector<std::string> exclude_files;
  SortKind sort = SortKind::None;
  std::vector<std::string> flags;  // INPUT_SECTION_FLAGS words, "!" prefixed when negated
};

struct WildcardStatement : Statement {
  WildcardStatement() : Statement(StatementKind::Wildcard) {}
  std::string file_pattern;  // empty: every file
  bool has_file_pattern = false;
  bool files_sorted = false;
  SortKind file_sort = SortKind::None;
  std::vector<std::string> file_excludes;
  std::vector<SectionPattern> sections;
  std::vector<std::string> file_flags;
  bool keep = false;
  std::vector<xof_section*> matched;  // the input sections it took, in order
};

struct ConstructorsStatement : Statement {
  ConstructorsStatement() : Statement(StatementKind::Constructors) {}
};

struct ObjectSymbolsStatement : Statement {
  ObjectSymbolsStatement() : Statement(StatementKind::ObjectSymbols) {}
};

// Memory regions: MEMORY { name (attributes) : ORIGIN = e, LENGTH = e }.
struct MemoryRegion {
  std::string name;
  std::vector<std::string> aliases;
  uint64_t origin = 0;
  uint64_t length = ~uint64_t{0};
  Expr* origin_expression = nullptr;
  Expr* length_expression = nullptr;
  uint64_t current = 0;
  uint64_t last_used = 0;
  uint32_t flags = 0;
  uint32_t not_flags = 0;
  std::string flag_letters, not_flag_letters;  // as written, for the map file
  bool had_overflow = false;
  bool evaluated = false;
};

struct ProgramHeader {
  std::string name;
  Expr* type = nullptr;
  bool filehdr = false;
  bool phdrs = false;
  Expr* at = nullptr;
  Expr* flags = nullptr;
};

struct VersionPattern {
  std::string pattern;
  std::string language;  // "", "C++", "Java"
  bool literal = false;  // written in double quotes
  bool global = true;
};

struct VersionNode {
  std::string tag;  // empty for the anonymous node
  std::vector<VersionPattern> patterns;
  std::vector<std::string> depends;
};

// Everything the scripts and the command line build.
struct ScriptTree {
  StatementList statements;
  std::vector<StatementList*> stack;  // the current list is the top
  std::vector<OutputSectionStatement*> output_sections;
  std::deque<MemoryRegion> regions;  // "*default*" always last
  std::vector<ProgramHeader> phdrs;
  std::vector<std::vector<std::string>> nocrossrefs;
  std::vector<std::vector<std::string>> nocrossrefs_to;
  std::vector<VersionNode> version_nodes;
  std::vector<VersionPattern> dynamic_list;
  std::vector<std::string> search_dirs;  // from SEARCH_DIR
  std::string entry_symbol;
  std::string startup_file;
  std::string output_format, output_format_big, output_format_little;
  std::string output_arch;
  std::string current_target;
  bool sort_constructors = false;
  bool output_named_by_script = false;
  bool in_sections = false;
  bool has_insert = false;
  // The first top-level statement of each script read, so that INSERT
  // moves only what its own script described.
  std::vector<Statement*> script_starts;
  std::vector<std::unique_ptr<Statement>> storage;
};

ScriptTree& script_tree();
void stmt_reset();

StatementList& current_list();
void push_list(StatementList& list);
void pop_list();

template <typename T>
T* stmt_new() {
  auto statement = std::make_unique<T>();
  T* result = statement.get();
  script_tree().storage.push_back(std::move(statement));
  return result;
}
template <typename T>
T* stmt_add() {
  T* statement = stmt_new<T>();
  current_list().append(statement);
  return statement;
}

InputFileStatement* stmt_add_input_file(const std::string& name, InputMode mode,
                                        const std::string& target);
OutputSectionStatement* stmt_enter_output_section(const std::string& name, Expr* address,
                                                  SectionType type, Constraint constraint,
                                                  ScriptPos pos);
void stmt_leave_output_section();
void stmt_add_assignment(Expr* expression);
void stmt_add_data(DataType type, Expr* expression);
void stmt_add_fill(const FillPattern& fill);
void stmt_add_address(const std::string& section, Expr* address, bool segment);
void stmt_add_target(const std::string& target);
void stmt_add_output(const std::string& name);
void stmt_enter_group();
void stmt_leave_group();
void stmt_add_insert(const std::string& where, bool is_before);

// Output sections by name and constraint; when none exists, `create`
// appends a new one (else null).
OutputSectionStatement* find_output_section(const std::string& name, Constraint constraint,
                                            bool create);

// Memory regions.
MemoryRegion* region_lookup(const std::string& name, bool create, const ScriptPos* pos);
void region_alias(const std::string& alias, const std::string& region, const ScriptPos* pos);
void region_set_attributes(MemoryRegion* region, const std::string& attributes);
bool region_accepts(const MemoryRegion& region, uint32_t section_flags);

// The order of matched input sections for one sort kind: a stable sort,
// so sections with equal keys keep their input order.
struct SortItem {
  std::string name;
  unsigned alignment_power = 0;
  std::string file;
  size_t index = 0;  // the caller's position of the item, carried along
};
void sort_sections(std::vector<SortItem>& items, SortKind kind);
// The init priority of a section name, or -1 when it has none.
long init_priority(const std::string& name);

// SORT(CONSTRUCTORS): the priority of a set element's name
// ("GLOBAL_.I.00100" after leading underscores), or -1 when it has none;
// and the order by priority, those without one last, ties by name.
long constructor_priority(const std::string& name);
void sort_constructor_names(std::vector<std::string>& names);

// A one-line-per-statement description of a list, for tests and debugging.
std::string stmt_dump(const StatementList& list, int indent = 0);

}  // namespace knit
