/*
 * Prints the argument (or none), then the thread-local counter raised from 3 to 4. It then prints
 * the constructor order, where priority 101 runs before 200, giving 12.
 */
#include <stdio.h>
#include <string.h>

static __thread int calls = 3;
static int order[4], count;

__attribute__((constructor(200))) static void second(void) { order[count++] = 2; }
__attribute__((constructor(101))) static void first(void) { order[count++] = 1; }

int main(int argc, char **argv) {
  char buffer[32];
  strcpy(buffer, argc > 1 ? argv[1] : "none");
  printf("hello %s, tls %d, constructors %d%d\n", buffer, ++calls, order[0], order[1]);
  return 0;
}
