/* Doubles and wide strings in mergeable sections, shared with merge_other.c. */
#include <stdio.h>
#include <wchar.h>
double scale(double x);
const wchar_t *wide_name(void);

int main(void) {
  printf("%.3f %.3f\n", scale(2.0), 2.0 * 1.25 + 3.5);
  printf("%ls %ls\n", L"wide-text", wide_name());

  return 0;
}
