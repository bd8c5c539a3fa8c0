// %ENV and the process environment: the magic that writes each change of
// %ENV through to the environment the program's children inherit.
#pragma once

#include "values/hv.h"

// Hooks the env and envelem magic tables and attaches env magic to `env`.
void Zest_magicalize_env(HV* env);
