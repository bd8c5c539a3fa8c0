/* Stands in for a helper program of a foreign environment: prints the
   argument vector it was started with, one bracketed argument a line. */
#include <stdio.h>

int main(int argc, char **argv) {
  for (int i = 0; i < argc; i++) printf("[%s]\n", argv[i]);
  return 0;
}
