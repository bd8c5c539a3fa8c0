/* Commons of several sizes and a call into an archive, for the map file
   and --warn-common. */
int shared_counter;            /* common */
int sized[4];                  /* common, smaller than in big.c */
extern int helper(void);
void _start(void) { shared_counter = helper(); for (;;) {} }
