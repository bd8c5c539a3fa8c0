/* Exits with whatever foo returns, leaving foo for the linker to resolve. */
int foo(void);
int main(void) { return foo(); }
