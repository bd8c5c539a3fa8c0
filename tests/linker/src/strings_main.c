/* Equal string literals in two objects: the output keeps one copy. */
#include <stdio.h>

const char *other(void);

int main(void) {
  puts("shared string");
  puts(other());
  printf("%s|%s\n", "tail", &"shared string"[7]);
  return 0;
}
