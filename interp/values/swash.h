// Code-point maps ("swashes") as values: a reference to a hash with the
// keys TYPE, BITS, NONE, LIST, INVERT_IT, SPECIALS and USER_DEFINED, which
// also caches the swatches (bit strings of 64 or 256 values) built from
// its LIST.  The Unicode data behind the maps is compiled in; the hash is
// built natively for the "utf8" package's SWASHNEW requests.
#pragma once

#include "values/sv.h"

// Flags of Zest__core_swash_init.
enum : U8 {
  SWASH_USER_DEFINED = 0x1,  // out: the property was defined by the program
  SWASH_NULL_IF_UNKNOWN = 0x2,
};

// The hash SWASHNEW returns for `name` (a property or "ToUc", "ToTc",
// "ToLc", "ToCf"), or, with `listsv`, for a property the program defined by
// that LIST text; a new reference, or null when the name is unknown.
SV* Zest_swashnew(const char* name, STRLEN len, SV* listsv, I32 minbits, UV none);

// A new map for `name` from package `pkg`'s SWASHNEW (only "utf8" exists);
// an unknown property is fatal ("Can't find Unicode property definition"),
// or null with SWASH_NULL_IF_UNKNOWN in *flags.  The result is a mortal.
SV* Zest__core_swash_init(const char* pkg, const char* name, SV* listsv, I32 minbits, I32 none, U8* flags);
// The same, as a new reference of the caller's.
SV* Zest_swash_init(const char* pkg, const char* name, SV* listsv, I32 minbits, I32 none);
// The value of the character at `s` (UTF-8 when `do_utf8`, else one
// Latin-1 byte) in the map.
UV Zest_swash_fetch(SV* swash, const U8* s, bool do_utf8);

// The swatch used last, so that runs of characters from one block reuse
// it without a hash lookup.
extern HV* ZS_last_swash_hv;
extern U8 ZS_last_swash_key[12];
extern U8 ZS_last_swash_klen;
extern const U8* ZS_last_swash_tmps;
extern STRLEN ZS_last_swash_slen;
