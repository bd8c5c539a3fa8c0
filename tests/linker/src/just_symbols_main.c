/* Returns the addresses of shared_value and twice, which just_symbols_lib.c defines. */
extern int shared_value;
int twice(int);
int *value_address(void) { return &shared_value; }
int (*twice_address(void))(int) { return twice; }
