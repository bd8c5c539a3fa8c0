// Shared between the template reader and the two interpreters: the cursor,
// the letter properties and the helpers both directions use.
#pragma once

#include "format/pack.h"

// Modifier bits in TemplateCursor::code, above the letter.
constexpr U32 MOD_SHRIEK = 0x100;
constexpr U32 MOD_BIG = 0x200;
constexpr U32 MOD_LITTLE = 0x400;
constexpr U32 MOD_BYTE_ORDER = MOD_BIG | MOD_LITTLE;

enum CountKind : U8 { COUNT_NONE, COUNT_NUMBER, COUNT_STAR };

// One record per group nesting level, on the native stack.
struct TemplateCursor {
  const char* position;     // next unread template character
  const char* end;          // end of this level's template text
  const char* group_begin;  // body of the group item just read
  const char* group_end;
  U32 code;                 // letter in the low 8 bits plus MOD_* bits
  I32 count;
  CountKind count_kind;
  U32 level;                // 0 at the top
  U32 flags;                // PACKF_* plus inherited MOD_BIG / MOD_LITTLE
  STRLEN group_start;       // offset in the data where this group began
  TemplateCursor* outer;    // enclosing level, null at the top
};

// The deepest group nesting a template may have.
constexpr U32 PACK_MAX_GROUP_LEVEL = 100;
// The largest repeat count a template may write.
constexpr I32 PACK_MAX_COUNT = 2147483639;

// Letter properties, indexed by the letter (plain) or 256 + letter (`!`).
enum : U8 { PROP_SIZE_MASK = 0x3f, PROP_UNPREDICTABLE = 0x40, PROP_NO_CHECKSUM = 0x80 };
extern const std::array<U8, 512> pack_props;

inline unsigned pack_letter(U32 code) { return code & 0xff; }
inline unsigned pack_prop(U32 code) { return pack_props[pack_letter(code) + (code & MOD_SHRIEK ? 256 : 0)]; }
inline const char* pack_opname(U32 flags) { return flags & PACKF_PACK ? "pack" : "unpack"; }

// A cursor over the whole template text at level 0.
void pack_cursor_init(TemplateCursor* cursor, const char* pat, const char* patend, U32 flags);
// A cursor for the body of the group item `outer` has just read.
void pack_cursor_enter_group(TemplateCursor* group, TemplateCursor* outer, STRLEN group_start);
// Reads the next item into the cursor; false at the end of the template.
bool next_item(TemplateCursor* cursor);
// Makes the item read ahead into `following` (after a '/') the current one.
void pack_take_item(TemplateCursor* cursor, const TemplateCursor* following);
// The first letter of a template, skipping white space and comments.
char pack_first_letter(const char* pat, const char* patend);

// Whether statements are compiled under `use bytes`.
bool pack_in_bytes();

// Characters between s and e of well-formed UTF-8, counted by lead bytes.
STRLEN pack_char_count(const char* s, const char* e);

// New temporaries for unpack's results, recycled between calls where the
// value from an earlier call is no longer held anywhere (unpack_values.cc).
SV* unpack_mortal_iv(IV value);
SV* unpack_mortal_uv(UV value);
SV* unpack_mortal_nv(NV value);
SV* unpack_mortal_pvn(const char* text, STRLEN len);
