// Pattern scalars: the values that hold a compiled pattern.  Each pattern
// op has one in a pad slot; a qr object is one blessed into "Regexp",
// which stringifies as "(?^flags:text)".  A pattern scalar either owns
// its pattern or borrows the pattern of another one (a match on a qr
// object, a qr of a constant pattern), keeping that one alive.
#pragma once

#include "regex/regex.h"
#include "values/sv.h"

// A new pattern scalar owning `rx` (may be null), count 1.
SV* Zest_pattern_sv_new(regexp* rx);
// Makes `sv` own `rx`, giving up what it held.
void Zest_pattern_sv_set(SV* sv, regexp* rx);
// Makes `sv` borrow the pattern of `from`, giving up what it held.
void Zest_pattern_sv_borrow(SV* sv, SV* from);
// Hands the pattern `sv` owns to the caller (null when it only borrows);
// `sv` is left empty.
regexp* Zest_pattern_sv_take(SV* sv);
// True when `sv` owns its pattern rather than borrowing one.
bool Zest_pattern_sv_owns(const SV* sv);
// The pattern of a pattern scalar, or null.
regexp* Zest_pattern_sv_rx(const SV* sv);
// The qr object when `sv` is a reference to one, else null.
SV* Zest_qr_referent(SV* sv);
// A new mortal reference to the pattern scalar `sv` (whose count it
// takes), blessed into "Regexp".
SV* Zest_qr_bless(SV* sv);
