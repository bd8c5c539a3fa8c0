// UTF-8 on values: beyond the upgrade, downgrade, length and position
// conversions declared with the value API (values/sv.h), the cache switch
// and the display of a value's characters in messages.
#pragma once

#include "values/sv.h"

// 0: no length/position caches; > 0: caches on (the default); < 0: caches
// on, and every cached answer is checked against a fresh count.
extern I32 ZS_utf8cache;

// Sets `dsv` to the display form of `ssv`'s UTF-8 string (see
// Zest_pv_uni_display for `pvlim` and the UNI_DISPLAY_ flags); returns
// its buffer.
char* Zest_sv_uni_display(SV* dsv, SV* ssv, STRLEN pvlim, U32 flags);
// The conversions without magic flags (get magic runs).
STRLEN Zest_sv_pos_u2b(SV* sv, STRLEN uoffset, STRLEN* lenp);
STRLEN Zest_sv_pos_b2u(SV* sv, STRLEN offset);
