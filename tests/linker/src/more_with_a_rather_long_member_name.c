/* Always returns 7, reached through helper in map_helper.c. */
int more(void) { return 7; }
