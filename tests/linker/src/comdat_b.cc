// The second copy of the instance, and the program.
#include <cstdio>
template <typename T> T square(T v) { static int calls; ++calls; return v * v + calls - calls; }
int from_first();
int main() { std::printf("%d %d\n", from_first(), square(4)); return 0; }
