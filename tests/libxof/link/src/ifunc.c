#include <stdio.h>
#include <string.h>

static int add_fast(int a, int b) { return a + b; }
static int (*resolve_add(void))(int, int) { return add_fast; }
int add(int, int) __attribute__((ifunc("resolve_add")));
int (*add_pointer)(int, int) = add;   /* the address of an ifunc is its PLT entry */

int main(void) {
  char text[64];
  memcpy(text, "copied by an ifunc", 19);   /* memcpy and strlen are ifuncs in libc */
  printf("%s %zu %d %d %d\n", text, strlen(text), add(2, 3), add_pointer(4, 5), add_pointer == add);
  return 0;
}
