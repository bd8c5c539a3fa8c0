// Property lookup over the generated inversion lists and run maps.
#include "unicode/uniprops.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "unicode/unicode_tables.h"

namespace tables = zest_unicode::tables;

namespace {

// Room for a loosened name, including its terminator.
constexpr size_t max_name = 128;

// The loose form of a name: case, spaces, '-' and '_' ignored. False when
// it does not fit.
bool loosen(const char* name, size_t len, char* out, size_t* outlen) {
  size_t n = 0;
  for (size_t i = 0; i < len; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == ' ' || c == '\t' || c == '-' || c == '_') continue;
    // Adding n + 1 reserves space for the terminator, so at most 127 kept characters fit; skipped
    // characters do not count. Example: "General_Category" becomes "generalcategory".
    if (n + 1 >= max_name) return false;
    out[n++] = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  out[n] = 0;
  *outlen = n;
  return true;
}

// Binary search by std::string_view byte order, so property_names must be sorted in that order. A
// match returns the entry of properties named by its index.
const UniProp* find_key(std::string_view key) {
  const tables::PropertyName* end = tables::property_names + tables::property_name_count;
  const tables::PropertyName* it =
      std::lower_bound(tables::property_names, end, key,
                       [](const tables::PropertyName& n, std::string_view k) { return n.key < k; });
  if (it == end || it->key != key) return nullptr;
  return &tables::properties[it->property];
}

// The run holding `cp` in a run map (its first start is 0).
size_t run_of(const uint32_t* starts, size_t count, UV cp) {
  // upper_bound finds the first start above cp, and one step back gives the last start at or below
  // it. Example: starts {0, 0x41, 0x5B} with cp 0x50 gives run 1.
  return size_t(std::upper_bound(starts, starts + count, cp) - starts) - 1;
}

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

}  // namespace

// Loosens the name first. Without '=' or ':' it tries the whole key, then the key without a
// leading "is": "IsAlpha" becomes "isalpha", then "alpha".
const UniProp* Zest_uniprop_lookup(const char* name, size_t len, bool* inverted) {
  bool ignored;
  if (!inverted) inverted = &ignored;
  *inverted = false;
  char buf[max_name + 8];
  size_t n;
  if (!loosen(name, len, buf, &n)) return nullptr;
  std::string_view key(buf, n);
  const size_t sep = key.find_first_of("=:");
  if (sep == std::string_view::npos) {
    if (const UniProp* p = find_key(key)) return p;
    // The "is" prefix is stripped only after the whole key fails, so a name that itself begins
    // with "is" still matches directly.
    if (key.starts_with("is")) return find_key(key.substr(2));
    return nullptr;
  }
  std::string_view prop = key.substr(0, sep), value = key.substr(sep + 1);
  if (prop.starts_with("is")) prop.remove_prefix(2);
  const char* prefix = nullptr;
  // Enumerated properties become prefixed keys: "Script=Greek" becomes "sc=greek".
  if (is_one_of(prop, {"gc", "generalcategory", "category"}))
    prefix = "gc=";
  else if (is_one_of(prop, {"sc", "script"}))
    prefix = "sc=";
  else if (is_one_of(prop, {"scx", "scriptextensions"}))
    prefix = "scx=";
  else if (is_one_of(prop, {"blk", "block"}))
    prefix = "blk=";
  if (prefix) {
    char full[max_name + 8];
    const int m =
        std::snprintf(full, sizeof full, "%s%.*s", prefix, int(value.size()), value.data());
    return find_key(std::string_view(full, size_t(m)));
  }
  // A binary property with an explicit truth value.
  if (is_one_of(value, {"n", "no", "f", "false"}))
    *inverted = true;
  else if (!is_one_of(value, {"y", "yes", "t", "true"}))
    return nullptr;
  return find_key(prop);
}

bool Zest_uniprop_contains(const UniProp* prop, UV cp) {
  // The list alternates starts of included and excluded ranges, so an odd count of starts at or
  // below cp means membership. Example: list {0x41, 0x5B} gives 0x41 index 1 (in) and 0x5B index 2
  // (out).
  const size_t i = size_t(std::upper_bound(prop->list, prop->list + prop->length, cp) - prop->list);
  return i % 2 == 1;
}

const char* Zest_unicode_general_category(UV cp) {
  // Code points above Unicode get Cn without a table lookup.
  if (cp > 0x10FFFF) return "Cn";
  const size_t run = run_of(tables::general_category_starts, tables::general_category_runs, cp);
  return tables::general_category_names[tables::general_category_values[run]];
}

const char* Zest_unicode_script(UV cp) {
  if (cp > 0x10FFFF) return "Unknown";
  return tables::script_names[tables::script_values[run_of(tables::script_starts,
                                                           tables::script_runs, cp)]];
}

namespace {

// The order must follow the CharClass enumerators; the static_assert checks only the count.
const char* const class_properties[] = {
    "XPosixWord",   "XPosixDigit",  "XPosixAlpha", "XPosixLower", "XPosixUpper", "XPosixPunct",
    "XPosixPrint",  "XPosixAlnum",  "XPosixGraph", "Cased",       "XPosixSpace", "XPosixBlank",
    "XPosixXDigit", "XPosixCntrl",  "ASCII",       "VertSpace",   "ID_Start",    "ID_Continue",
    "XID_Start",    "XID_Continue", "gc=M",
};
static_assert(sizeof class_properties / sizeof class_properties[0] == size_t(CharClass::mark) + 1);

const UniProp* class_property(CharClass cls) {
  // Each class is looked up on first use; a lookup that finds nothing leaves null and is tried
  // again on the next call.
  static const UniProp* cache[size_t(CharClass::mark) + 1];
  const UniProp*& p = cache[size_t(cls)];
  if (!p) {
    const char* name = class_properties[size_t(cls)];
    p = Zest_uniprop_lookup(name, std::strlen(name), nullptr);
  }
  return p;
}

}  // namespace

bool Zest__is_uni_FOO(CharClass cls, UV cp) {
  return Zest_uniprop_contains(class_property(cls), cp);
}

bool Zest__is_utf8_FOO(CharClass cls, const U8* p) {
  // Decodes only the first character at p, which must be well-formed.
  return Zest__is_uni_FOO(cls, Zest_valid_utf8_to_uvchr(p, nullptr));
}

bool Zest__is_utf8_idstart(const U8* p) {
  // '_' is accepted before the ID_Start lookup.
  return *p == '_' || Zest__is_utf8_FOO(CharClass::idstart, p);
}

bool Zest__is_utf8_idcont(const U8* p) { return Zest__is_utf8_FOO(CharClass::idcont, p); }

bool Zest__is_utf8_mark(const U8* p) { return Zest__is_utf8_FOO(CharClass::mark, p); }

namespace {

const char* const case_map_names[] = {"ToUc", "ToTc", "ToLc", "ToCf"};

}  // namespace

// The four case map names are matched exactly, not loosened; the index gives upper, title, lower,
// fold in that order. Every other name goes through the property lookup.
bool Zest_unimap_lookup(const char* name, size_t len, UniMap* out) {
  const std::string_view wanted(name, len);
  for (size_t i = 0; i < 4; ++i) {
    if (wanted == case_map_names[i]) {
      *out = {UniMap::Kind::case_map, nullptr, false, CaseMap(i)};
      return true;
    }
  }
  bool inverted;
  const UniProp* prop = Zest_uniprop_lookup(name, len, &inverted);
  if (!prop) return false;
  *out = {UniMap::Kind::boolean, prop, inverted, CaseMap::upper};
  return true;
}

const char* Zest_unimap_type(const UniMap& map) {
  return map.kind == UniMap::Kind::boolean ? "Bool" : case_map_names[int(map.casemap)];
}

unsigned Zest_unimap_bits(const UniMap& map) { return map.kind == UniMap::Kind::boolean ? 1 : 32; }

UV Zest_unimap_value(const UniMap& map, UV cp) {
  // Membership XOR invert, as 0 or 1.
  if (map.kind == UniMap::Kind::boolean) return Zest_uniprop_contains(map.prop, cp) != map.invert;
  const UV target = Zest_unicode_simple_case(cp, map.casemap);
  // 0 means the code point has no simple mapping; otherwise the value is the target.
  return target == cp ? 0 : target;
}

namespace {

// Writes "0041\t" for a single code point and "0041\t005A" for a range, then "\t0061" when there
// is a value. This is the line form Zest_swash_list_ranges reads.
void emit_line(Utf8TextSink append, void* ctx, UV first, UV last, bool with_value, UV value) {
  char line[40];
  int n;
  if (first == last)
    n = std::snprintf(line, sizeof line, "%04lX\t", (unsigned long)first);
  else
    n = std::snprintf(line, sizeof line, "%04lX\t%04lX", (unsigned long)first, (unsigned long)last);
  if (with_value) n += std::snprintf(line + n, sizeof line - n, "\t%04lX", (unsigned long)value);
  line[n++] = '\n';
  append(ctx, line, size_t(n));
}

}  // namespace

void Zest_unimap_list(const UniMap& map, Utf8TextSink append, void* ctx) {
  if (map.kind == UniMap::Kind::boolean) {
    const UniProp& p = *map.prop;
    for (size_t i = 0; i < p.length; i += 2) {
      // Pairs give [start, next start); an unpaired final start runs to 0x10FFFF.
      const UV last = i + 1 < p.length ? p.list[i + 1] - 1 : 0x10FFFF;
      emit_line(append, ctx, p.list[i], last, false, 0);
    }
    return;
  }
  // Ranges of code points that map to consecutive targets.
  bool open = false;
  UV first = 0, last = 0, value = 0;
  // Scans every code point below case_limit and merges runs where both the code point and its
  // target step by one. Example: upper of 0x61..0x7A gives "0061\t007A\t0041".
  for (UV cp = 0; cp < tables::case_limit; ++cp) {
    const UV target = Zest_unicode_simple_case(cp, map.casemap);
    if (target == cp) continue;
    if (open && cp == last + 1 && target == value + (cp - first)) {
      last = cp;
      continue;
    }
    if (open) emit_line(append, ctx, first, last, true, value);
    open = true;
    first = last = cp;
    value = target;
  }
  if (open) emit_line(append, ctx, first, last, true, value);
}

void Zest_unimap_specials(const UniMap& map, SpecialSink add, void* ctx) {
  // Only case maps have full mappings. Each one is passed as the UTF-8 of its code point and the
  // concatenated UTF-8 of its targets.
  if (map.kind != UniMap::Kind::case_map) return;
  const tables::FullMapping* lists[] = {tables::upper_specials, tables::title_specials,
                                        tables::lower_specials, tables::fold_specials};
  const size_t counts[] = {tables::upper_specials_count, tables::title_specials_count,
                           tables::lower_specials_count, tables::fold_specials_count};
  const tables::FullMapping* list = lists[int(map.casemap)];
  for (size_t i = 0; i < counts[int(map.casemap)]; ++i) {
    U8 key[UTF8_MAXBYTES + 1], value[UTF8_MAXBYTES_CASE + 1];
    const U8* kend = Zest_uvoffuni_to_utf8_flags_msgs(key, list[i].cp, 0, nullptr);
    U8* vend = value;
    for (size_t j = 0; j < list[i].length; ++j)
      vend = Zest_uvoffuni_to_utf8_flags_msgs(vend, list[i].target[j], 0, nullptr);
    add(ctx, key, size_t(kend - key), value, size_t(vend - value));
  }
}
