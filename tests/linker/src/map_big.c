/* sized is larger here than map_main.c's four ints; equal_common matches map_equal.c's exactly. */
int sized[16];
int equal_common;
