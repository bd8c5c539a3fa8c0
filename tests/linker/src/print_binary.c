/* Prints a file linked in as raw data, through the symbols the linker
   gives it. */
#include <stdio.h>

extern const char _binary_data_txt_start[], _binary_data_txt_end[], _binary_data_txt_size[];

int main(void) {
  printf("size %lu\n", (unsigned long)_binary_data_txt_size);
  fwrite(_binary_data_txt_start, 1, (size_t)(_binary_data_txt_end - _binary_data_txt_start), stdout);
  return 0;
}
