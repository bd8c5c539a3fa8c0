// What the library tells while it links that is not a problem: archive
// members pulled in (map file, -t), commons meeting other symbols
// (--warn-common), mentions of traced symbols (-y); and the map file's
// list of the common symbols to be allocated.
#pragma once

#include <xof.h>

namespace knit {

// The link_info notify callback.
void report_link_event(const xof_link_event* event, void* data);

// Marks the -y symbols in TABLE, before any input is added.
void trace_symbols(xof_link_hash_table* table);

// The map file's "Allocating common symbols" lines, for every common
// symbol of TABLE (before the library allocates them, in the same order).
void map_common_symbols(xof_link_hash_table* table);

}  // namespace knit
