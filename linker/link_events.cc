/*
 * Turns the library's link notifications into messages and map-file lines. report_link_event sends
 * each event by its kind to the archive-member, common-symbol or traced-symbol report.
 * trace_symbols marks the -y names in the library's hash table, so that later mentions of those
 * names come back as symbol-seen events. map_common_symbols walks the table and lists each common
 * symbol with its size and defining file. Map lines are written only while the message state holds
 * an open map file, and each map heading is printed once: the archive heading through a
 * function-local flag, the common heading through a flag passed to the traversal.
 */
#include "link_events.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "inputs.h"
#include "link_options.h"
#include "msg.h"

namespace knit {

namespace {

// TEXT, then blanks to COLUMN, or a new line first when TEXT is longer
// than LIMIT.
std::string column(const std::string& text, size_t limit, size_t column) {
  // A text longer than LIMIT ends the line, and the next text starts after COLUMN blanks: a
  // 31-character member name with limit 28 gets a newline and 30 blanks.
  if (text.size() > limit) return text + "\n" + std::string(column, ' ');
  // Every call here passes a column at least as large as the limit, so a text that fits gets
  // column minus size blanks, e.g. 10 characters plus 20 blanks reach column 30.
  return text + std::string(column - text.size(), ' ');
}

// One map-file line names the pulled member and, when the event carries one, the file and symbol
// whose reference pulled it in; the member is also echoed for --verbose, for -t given twice, or
// for -t with a thin-archive member.
void member_pulled(const xof_link_event* event) {
  ObjectRef member = object_ref(event->input);
  const LinkOptions& options = link_options();
  if (message_state().map_file) {
    // Function-local, so the heading appears once for the whole link, before the first pulled
    // member.
    static bool headed = false;
    if (!headed) knit_map_message("Archive member included to satisfy reference by file (symbol)\n\n");
    headed = true;
    // A thin-archive member is named by its own file name, any other member in the %pB form.
    std::string name = member.thin_archive ? member.filename : knit_format("%pB", &member);
    std::string line = column(name, 28, 30);
    if (event->other) {
      ObjectRef referrer = object_ref(event->other);
      knit_map_message("%s%pB (%pT)\n", line.c_str(), &referrer, event->name);
    } else {
      knit_map_message("%s(%pT)\n", line.c_str(), event->name);
    }
  }
  if (options.verbose > 0 || options.trace_count > 1 || (options.trace && member.thin_archive))
    knit_message("%pI\n", &member);
}

// The --warn-common texts by kind, with and without the other file.
struct CommonText {
  const char* with_other;
  const char* alone;
};
constexpr CommonText kCommonTexts[] = {
    {"%P: %pB: warning: definition of `%pT' overriding common from %pB\n",
     "%P: %pB: warning: definition of `%pT' overriding common\n"},
    {"%P: %pB: warning: common of `%pT' overridden by definition from %pB\n",
     "%P: %pB: warning: common of `%pT' overridden by definition\n"},
    {"%P: %pB: warning: common of `%pT' overridden by larger common from %pB\n",
     "%P: %pB: warning: common of `%pT' overridden by larger common\n"},
    {"%P: %pB: warning: common of `%pT' overriding smaller common from %pB\n",
     "%P: %pB: warning: common of `%pT' overriding smaller common\n"},
};
static_assert(sizeof kCommonTexts / sizeof kCommonTexts[0] == XOF_COMMON_MULTIPLE, "one text per kind before MULTIPLE");

// MULTIPLE has its own texts, naming both files when the other file is known; every other kind
// takes its pair from kCommonTexts.
void common_met(const xof_link_event* event) {
  ObjectRef input = object_ref(event->input);
  ObjectRef other = object_ref(event->other);
  if (event->common == XOF_COMMON_MULTIPLE) {
    if (event->other) knit_message("%P: %pB and %pB: warning: multiple common of `%pT'\n", &input, &other, event->name);
    else knit_message("%P: %pB: warning: multiple common of `%pT'\n", &input, event->name);
    return;
  }
  const CommonText& text = kCommonTexts[event->common];
  // In the with-other texts the other file comes after the symbol name, matching the trailing %pB.
  if (event->other) knit_message(text.with_other, &input, event->name, &other);
  else knit_message(text.alone, &input, event->name);
}

// Traversal callback: it skips any entry that is not common, and returning true keeps the walk
// going. HEADED points to the caller's flag, so the heading comes only before the first common
// symbol.
bool map_common(xof_link_hash_entry* h, void* headed) {
  if (h->type != xof_link_hash_common) return true;
  if (!*static_cast<bool*>(headed)) {
    knit_map_message("\nAllocating common symbols\nCommon symbol       size              file\n\n");
    *static_cast<bool*>(headed) = true;
  }
  std::string line = column(knit_format("%pT", h->name), 18, 20);
  char size[32];
  // A size above 32 bits prints as 16 zero-padded hex digits; a smaller one prints unpadded, e.g.
  // 16 gives "0x10", which column pads with 12 blanks.
  if (h->u.c.size > UINT32_MAX) std::snprintf(size, sizeof size, "0x%016" PRIx64, static_cast<uint64_t>(h->u.c.size));
  else std::snprintf(size, sizeof size, "0x%" PRIx64, static_cast<uint64_t>(h->u.c.size));
  line += column(size, 16, 16);
  ObjectRef file = object_ref(h->u.c.abfd);
  knit_map_message("%s%pB\n", line.c_str(), &file);
  return true;
}

}  // namespace

// The data argument is unused; a traced symbol's mention is printed directly as a definition or a
// reference.
void report_link_event(const xof_link_event* event, void*) {
  switch (event->kind) {
    case XOF_LINK_MEMBER_PULLED:
      member_pulled(event);
      break;
    case XOF_LINK_COMMON_MET:
      common_met(event);
      break;
    case XOF_LINK_SYMBOL_SEEN: {
      ObjectRef input = object_ref(event->input);
      knit_message(event->definition ? "%P: %pB: definition of %s\n" : "%P: %pB: reference to %s\n", &input,
                   event->name);
      break;
    }
  }
}

// The lookup creates missing entries, so a -y name is marked even before any input mentions it.
void trace_symbols(xof_link_hash_table* table) {
  for (const std::string& name : link_options().trace_symbols)
    if (xof_link_hash_entry* h = xof_link_hash_lookup(table, name.c_str(), true, true, false)) h->traced = true;
}

// The heading flag starts false on each call, so the heading appears only if some common symbol
// exists.
void map_common_symbols(xof_link_hash_table* table) {
  if (!message_state().map_file) return;
  bool headed = false;
  xof_link_hash_traverse(table, map_common, &headed);
}

}  // namespace knit
