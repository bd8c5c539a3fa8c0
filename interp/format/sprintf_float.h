// Floating-point items of the formatting engine: infinities and NaN, the
// engine's own hexadecimal floats, the rounded-integer shortcut, the
// standard library's exact conversions for plain doubles and the C library
// for the alternate form and long doubles.  Items are written, fully laid
// out (width included), into the shared scratch buffer.
#pragma once

#include "values/types.h"

// The scratch buffer for floating-point conversions, kept between calls.
extern char* ZS_efloatbuf;
extern STRLEN ZS_efloatsize;

struct FloatFormat {
  char conv;  // e E f g G a A (F is given as f)
  char plus;  // 0, '+' or ' '
  bool alt;
  bool left;
  bool zero;
  bool has_width;
  bool has_precis;
  bool long_double;
  STRLEN width;
  STRLEN precis;
};

// Formats `value` into ZS_efloatbuf; returns the text's length (ASCII only).
STRLEN Zest_sprintf_float(const FloatFormat& f, long double value);

// `%.0f` without other flags: a finite value below 4294967295 in magnitude,
// rounded half to even, into `out` (at least 12 bytes).  Returns the length,
// or 0 when the value is out of that range.
STRLEN Zest_sprintf_round_int(char* out, double value);
