// Unicode properties: lookup by name, membership, the per-code-point general
// category and script, the character-class tests, and what a code-point map
// (swash) request needs: the map's shape, its LIST text and its SPECIALS.
#pragma once

#include <cstddef>
#include <cstdint>

#include "unicode/casemap.h"
#include "unicode/utf8.h"

// A boolean property as an inversion list: `list` holds the starts of
// alternately included and excluded ranges, the first one included; the
// last range runs to the end of the code space.
struct UniProp {
  const char* name;  // canonical: "gc=Lu", "sc=Greek", "blk=Basic_Latin", "Alphabetic"
  const uint32_t* list;
  size_t length;
};

// Finds a property by name, matched loosely (case, spaces, '-' and '_' do
// not count; an "Is" prefix may be added): a general category ("Lu",
// "Uppercase_Letter", "L&", "gc=Lu", "General_Category:Lu"), a script
// ("Greek", "sc=Grek", "Script=Greek"), the scripts a character is used
// with ("scx=Deva", "Script_Extensions=Devanagari"), a block ("InGreek", "Block=Greek"),
// a binary property ("Alpha", "White_Space", "ID_Start", "Alphabetic=No"),
// or a class ("XPosixAlpha", "PosixDigit", "Word", "VertSpace", "Any",
// "Assigned", "ASCII"). `*inverted` is set for the "=No" forms. Null when
// unknown.
const UniProp* Zest_uniprop_lookup(const char* name, size_t len, bool* inverted);
bool Zest_uniprop_contains(const UniProp* prop, UV cp);

// The general category ("Lu", "Cn" ...) and script ("Latin", "Unknown" ...).
const char* Zest_unicode_general_category(UV cp);
const char* Zest_unicode_script(UV cp);

// The classes of the character-class tests.
enum class CharClass : uint8_t {
  word, digit, alpha, lower, upper, punct, print, alnum, graph, cased, space, blank, xdigit,
  cntrl, ascii, vertspace, idstart, idcont, xidstart, xidcont, mark,
};
bool Zest__is_uni_FOO(CharClass cls, UV cp);
// `p` holds a well-formed character.
bool Zest__is_utf8_FOO(CharClass cls, const U8* p);
// Identifier start ('_' or ID_Start) and continuation (ID_Continue).
bool Zest__is_utf8_idstart(const U8* p);
bool Zest__is_utf8_idcont(const U8* p);
bool Zest__is_utf8_mark(const U8* p);

// What a code-point map request ("SWASHNEW") names: a boolean property, or
// one of the case maps "ToUc", "ToTc", "ToLc", "ToCf".
struct UniMap {
  enum class Kind : uint8_t { boolean, case_map } kind;
  const UniProp* prop;  // boolean maps
  bool invert;          // boolean maps: "INVERT_IT"
  CaseMap casemap;      // case maps
};
bool Zest_unimap_lookup(const char* name, size_t len, UniMap* out);
// "TYPE": "Bool" or the case map's name.
const char* Zest_unimap_type(const UniMap& map);
// "BITS": 1 for boolean maps, 32 for case maps. "NONE" is 0 for both (for a
// case map 0 means "maps to itself").
unsigned Zest_unimap_bits(const UniMap& map);
// The value of `cp` in the map (the simple mapping for a case map, 0 when
// the character maps to itself).
UV Zest_unimap_value(const UniMap& map, UV cp);
// "LIST": one line per range, "start\tend\tvalue\n" in upper-case
// hexadecimal, the end left empty for a single code point and the value
// absent for boolean maps; in a case map each code point of a range maps to
// value + (cp - start). Written through `append` in pieces.
void Zest_unimap_list(const UniMap& map, Utf8TextSink append, void* ctx);
// "SPECIALS" of a case map: the UTF-8 form of each character with a full
// mapping that differs from its simple one, and that mapping in UTF-8.
using SpecialSink = void (*)(void* ctx, const U8* key, size_t klen, const U8* value, size_t vlen);
void Zest_unimap_specials(const UniMap& map, SpecialSink add, void* ctx);

// --- Swatches --------------------------------------------------------------
// A map's "LIST" text, whether generated above or returned by a program's
// own property definition, is read line by line: each line is a start, an
// optional end and an optional value in hexadecimal, separated by tabs or
// spaces; text after '#' is ignored. Calls `emit` for every range; false when
// a line is not of that form (with the line number in `*bad_line`).
using RangeSink = void (*)(void* ctx, UV first, UV last, bool has_value, UV value);
bool Zest_swash_list_ranges(const char* list, size_t len, RangeSink emit, void* ctx,
                            size_t* bad_line);

// The swatch of `span` code points from `start`: each value `bits` wide,
// big-endian, written at `out` (span * bits / 8 bytes). Listed code points
// of a boolean map are 1 (0 with `invert`); in wider maps each code point of
// a range gets value + (cp - start); unlisted ones get `none`. False with the
// fatal message in `*err` for an unsupported width or a malformed list.
bool Zest_swatch_build(const char* list, size_t len, unsigned bits, UV none, bool invert, UV start,
                       size_t span, U8* out, Utf8Message* err);

// Entry `offset` of a swatch of `slen` bytes that must hold `needents`
// entries of `bits` each. `svp` names the swatch's slot in the messages.
// False with the fatal message in `*err` when the swatch is too short or of
// an unexpected width.
bool Zest_swatch_value(const U8* swatch, size_t slen, unsigned bits, size_t needents, size_t offset,
                       const void* svp, UV* value, Utf8Message* err);
