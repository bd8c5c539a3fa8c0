/* Linked at fixed addresses; another program uses its symbols only. */
int shared_value = 42;
int twice(int x) { return 2 * x; }
