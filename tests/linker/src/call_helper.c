/* Exits 0 only when helper(3) gives 6, as twice.c's helper(x) = x * 2 does. */
int helper(int);

int main(void) { return helper(3) == 6 ? 0 : 1; }
