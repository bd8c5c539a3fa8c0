// Section sizing and address assignment over the statement tree: the
// evaluation passes (mark, allocating with the data-segment adjustment,
// assigning, final), memory regions and their checks, INSERT, and the
// region usage table.  Input sections join the walk once inputs are read.
#pragma once

#include <cstdio>

#include "stmt.h"

namespace knit {

// Moves the output sections of INSERT AFTER/BEFORE scripts into place.
void process_insert_statements();
// Applies --sort-section to every section pattern but ".init" and ".fini".
void apply_sort_section_option();
// Runs every pass, from the mark phase to the final assignments.
void assign_addresses();
// --check-sections: wrap-around and overlap of load and run addresses,
// with addresses taken modulo the output's address width.
void check_section_addresses(unsigned address_bits);
// "region `%s' overflowed by ..." for every region that overflowed.
void report_region_overflows();
// The --print-memory-usage table.
void print_memory_usage(FILE* stream);

}  // namespace knit
