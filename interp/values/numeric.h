// Number parsing and numeric casts: the string forms the language accepts
// as numbers, decimal-to-double conversion, radix scanners and clamping
// conversions from doubles to the 32-bit integers.
#pragma once

#include "values/types.h"

// Result bits of Zest_grok_number_flags and Zest_grok_infnan. IN_UV means the integer part was
// stored in *valuep; GREATER_THAN_UV_MAX means it had too many digits to store.
enum : int {
  IS_NUMBER_IN_UV = 0x01,
  IS_NUMBER_GREATER_THAN_UV_MAX = 0x02,
  IS_NUMBER_NOT_INT = 0x04,
  IS_NUMBER_NEG = 0x08,
  IS_NUMBER_INFINITY = 0x10,
  IS_NUMBER_NAN = 0x20,
  IS_NUMBER_TRAILING = 0x40,
};
// Option for Zest_grok_number_flags: accept digits followed by other text and report
// IS_NUMBER_TRAILING.
enum : U32 { GROK_SCAN_TRAILING = 0x10 };
// Options for the radix readers. GROKF_GREATER_THAN_UV_MAX shares 0x02 with GROKF_DISALLOW_PREFIX,
// because grok_radix writes it only after resetting *flags to hold its results.
enum : I32 {
  GROKF_ALLOW_UNDERSCORES = 0x01,
  GROKF_DISALLOW_PREFIX = 0x02,
  GROKF_SILENT_ILLDIGIT = 0x04,
  GROKF_GREATER_THAN_UV_MAX = 0x02,
};

int Zest_grok_number_flags(const char* pv, STRLEN len, UV* valuep, U32 flags);
int Zest_grok_number(const char* pv, STRLEN len, UV* valuep);
int Zest_grok_infnan(const char** sp, const char* send);
bool Zest_grok_numeric_radix(const char** sp, const char* send);
bool Zest_grok_atoUV(const char* pv, UV* valuep, const char** endptr);
UV Zest_grok_hex(const char* start, STRLEN* len_p, I32* flags, NV* result);
UV Zest_grok_oct(const char* start, STRLEN* len_p, I32* flags, NV* result);
UV Zest_grok_bin(const char* start, STRLEN* len_p, I32* flags, NV* result);
UV Zest_scan_hex(const char* start, STRLEN len, STRLEN* retlen);
UV Zest_scan_oct(const char* start, STRLEN len, STRLEN* retlen);
UV Zest_scan_bin(const char* start, STRLEN len, STRLEN* retlen);

NV Zest_my_atof(const char* s);
const char* Zest_my_atof2(const char* s, NV* value);

IV Zest_cast_iv(NV nv);
UV Zest_cast_uv(NV nv);
I32 Zest_cast_i32(NV nv);
unsigned long Zest_cast_ulong(NV nv);
