// Shapes of the generated Unicode tables (unicode_tables.cc, written by
// scripts/unicode/gen_tables.py). Internal to zest_unicode: other code asks
// casemap.h and uniprops.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "unicode/uniprops.h"

namespace zest_unicode::tables {

// The Unicode version the tables were generated from ("15.0.0").
extern const char unicode_version[];

// Simple case maps: case_stage1[map][cp / case_block_size] selects a block
// of case_block_size deltas (target - cp) for every cp below case_limit.
// Maps, in order: upper, title, lower, fold.
inline constexpr uint32_t case_limit = 0x20000;
inline constexpr uint32_t case_block_size = 128;
extern const int32_t case_blocks[][case_block_size];
extern const uint16_t case_stage1[4][case_limit / case_block_size];

// A full (multi-character) mapping that differs from the simple one.
struct FullMapping {
  uint32_t cp;
  uint8_t length;
  uint32_t target[3];
};
extern const FullMapping upper_specials[], title_specials[], lower_specials[], fold_specials[];
extern const size_t upper_specials_count, title_specials_count, lower_specials_count,
    fold_specials_count;
// Bit b of case_special_blocks[map] says whether block b (cp / case_block_size)
// holds a full mapping of that map, so most characters skip the search.
extern const uint8_t case_special_blocks[4][case_limit / case_block_size / 8];

struct CodePointRange {
  uint32_t first, last;
};
// Ranges above Latin-1 where no code point has any case mapping.
extern const CodePointRange caseless_ranges[];
extern const size_t caseless_ranges_count;

// Code points that share their simple fold with others, sorted by cp.
struct FoldClass {
  uint32_t cp;
  uint16_t first;  // index into fold_class_members
  uint16_t count;
};
extern const FoldClass fold_classes[];
extern const size_t fold_classes_count;
extern const uint32_t fold_class_members[];

// Per-code-point values as runs: the value of cp is values[i] for the last
// i with starts[i] <= cp.
extern const char* const general_category_names[];
extern const size_t general_category_count;
extern const uint32_t general_category_starts[];
extern const uint8_t general_category_values[];
extern const size_t general_category_runs;

extern const char* const script_names[];
extern const size_t script_count;
extern const uint32_t script_starts[];
extern const uint8_t script_values[];
extern const size_t script_runs;

// Boolean properties as inversion lists (see UniProp), all kept in
// property_invlists.
extern const uint32_t property_invlists[];
extern const UniProp properties[];
extern const size_t property_count;

// Loose names of the properties, sorted by key.
struct PropertyName {
  const char* key;
  uint16_t property;
};
extern const PropertyName property_names[];
extern const size_t property_name_count;

}  // namespace zest_unicode::tables
