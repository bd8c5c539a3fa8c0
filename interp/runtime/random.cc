/*
 * Advances the 48-bit state by a multiply-add modulo 2^48 and scales it into [0, 1); seeding
 * resets it.
 */
#include "runtime/random.h"

RandomState ZS_random_state = {0x1234ABCD330Eull};

void Zest_drand48_init_r(RandomState* state, U32 seed) {
  state->x = (static_cast<uint64_t>(seed) << 16) + 0x330E;
}

double Zest_drand48_r(RandomState* state) {
  state->x = (state->x * 0x5DEECE66Dull + 0xB) & 0xFFFFFFFFFFFFull;
  return static_cast<double>(state->x) * (1.0 / 281474976710656.0);
}
