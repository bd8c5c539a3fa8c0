#include <stdio.h>
#include <stdlib.h>

/* Every reference to malloc, the C library's own too, comes here. */
static int wrapped_calls;
void *__real_malloc(size_t);
void *__wrap_malloc(size_t size) {
  ++wrapped_calls;
  return __real_malloc(size);
}

__attribute__((noinline)) int unused_function(int x) { return x * 7; }
__attribute__((used, section("keep_me"))) static const int kept = 1;
extern const int __start_keep_me[];

int main(void) {
  free(malloc(8));
  printf("wrapped %d\n", wrapped_calls > 0);
  printf("kept %d\n", __start_keep_me[0]);
  return 0;
}
