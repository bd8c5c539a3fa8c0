/* Doubles its argument, so call_helper.c's helper(3) yields 6 and it exits 0. */
int helper(int x) { return x * 2; }
