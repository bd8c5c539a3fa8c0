// One copy of a template instance (a COMDAT group) in each of two objects.
#include <cstdio>
template <typename T> T square(T v) { static int calls; ++calls; return v * v + calls - calls; }
int from_first() { return square(3); }
