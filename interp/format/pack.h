// Binary pack and unpack: the template language that converts between a
// list of values and a binary string.  One template reader serves both
// directions; the pack and unpack interpreters walk it item by item and
// call themselves for each parenthesised group.
#pragma once

#include <array>

#include "values/sv.h"

// Flags of a template cursor and of Zest_unpackstring.
constexpr U32 PACKF_PACK = 0x01;          // the template is used by pack
constexpr U32 PACKF_COMMA_WARNED = 0x02;  // "Invalid type ','" was given for this template
constexpr U32 PACKF_SLASH = 0x04;         // the current item is followed by '/'
constexpr U32 PACKF_DO_UTF8 = 0x08;       // the data string is UTF-8
constexpr U32 PACKF_ONLY_ONE = 0x10;      // unpack in scalar context: stop after the first value
constexpr U32 PACKF_PARSE_UTF8 = 0x20;    // treat the data as characters
constexpr U32 PACKF_WAS_UTF8 = 0x40;      // the string given to unpack was already UTF-8

// Appends the values beglist..endlist (exclusive) packed under the template
// pat..patend to `cat`, which is forced to a string first.
void Zest_packlist(SV* cat, const char* pat, const char* patend, SV** beglist, SV** endlist);

// Unpacks s..strend under the template and pushes the values (temporaries)
// onto the argument stack; returns how many it pushed.  `flags` takes
// PACKF_DO_UTF8 for UTF-8 data and PACKF_ONLY_ONE for scalar context.
I32 Zest_unpackstring(const char* pat, const char* patend, const char* s, const char* strend, U32 flags);

// uuencoding maps: the character of each 6-bit value (then a NUL), and the
// inverse, where both the space and the grave accent decode to 0.
extern const char ZS_uuemap[65];
extern const std::array<U8, 256> ZS_uudmap;
// The number of set bits of each byte value.
extern const std::array<U8, 256> ZS_bitcount;
// Lower-case hexadecimal digits followed by the upper-case ones.
extern const char ZS_hexdigit[33];
