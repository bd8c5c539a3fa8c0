// The interpreter's random numbers: the 48-bit linear congruential
// generator of the drand48 family, kept as interpreter state so that
// `srand` makes runs repeatable.
#pragma once

#include "values/types.h"

struct RandomState {
  uint64_t x;  // 48 bits
};

extern RandomState ZS_random_state;

// x = seed * 2^16 + 0x330E.
void Zest_drand48_init_r(RandomState* state, U32 seed);
// The next value in [0, 1).
double Zest_drand48_r(RandomState* state);
