/* Defines helper as a call to more, which the long-named member returns as 7. */
extern int more(void);
int helper(void) { return more(); }
