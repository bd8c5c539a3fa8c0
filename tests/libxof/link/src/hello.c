/*
 * Test program for thread-local variables, one defined in another object, constructors with
 * priorities and a destructor, heap use and formatted output; it reads argv[1], so it needs one
 * argument, and exits with status 3.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

__thread int counter = 5;
static __thread char buffer[32];
extern __thread int shared_tls;   /* defined in another object: initial-exec */

__attribute__((constructor(101))) static void early(void) { puts("constructor 101"); }
__attribute__((constructor(200))) static void later(void) { puts("constructor 200"); }
__attribute__((constructor)) static void plain(void) { puts("constructor"); }
__attribute__((destructor)) static void bye(void) { puts("destructor"); }

int main(int argc, char **argv) {
  counter += argc;
  shared_tls *= 2;
  strcpy(buffer, "thread-local");
  char *text = malloc(100);
  snprintf(text, 100, "hello %d %s %d %.2f", counter, buffer, shared_tls, 2.5);
  puts(text);
  free(text);
  printf("%s has %zu letters\n", argv[1], strlen(argv[1]));
  return 3;
}
