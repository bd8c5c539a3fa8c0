/* Exits with whatever bar returns, leaving bar for the linker to resolve. */
int bar(void);
int main(void) { return bar(); }
