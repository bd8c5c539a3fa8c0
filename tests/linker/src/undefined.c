/* Calls missing_function, which is declared but not defined here, so linking leaves an undefined
   reference. */
void missing_function(void);
int main(void) {
  missing_function();
  return 0;
}
