/* Common symbols keep the alignment their objects ask for. */
#include <stdint.h>
#include <stdio.h>

__attribute__((aligned(64))) int big_common[3];
int small_common;

int main(void) {
  printf("%d %d\n", (int)((uintptr_t)big_common % 64), small_common);
  return 0;
}
