/* Repeats equal_common and initializes shared_counter, which map_main.c leaves as a common. */
int equal_common;
int shared_counter = 3;
