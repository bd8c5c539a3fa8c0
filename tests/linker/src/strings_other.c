/* Returns a literal equal to one in strings_main.c, so string merging keeps one copy. */
const char *other(void) { return "shared string"; }
