/*
 * Same double constants and wide string as merge_main.c, so merging can share them.
 */
#include <wchar.h>
double scale(double x) { return x * 1.25 + 3.5; }
const wchar_t *wide_name(void) { return L"wide-text"; }
