/* A program without a C library: its addresses come from a linker script. */
extern char rom_start[], text_end[], data_start[], answer[];
extern long table[];

/* Issues the write system call directly on descriptor 1 and returns the kernel's result. rcx and
   r11 are listed because the syscall instruction overwrites them. */
static long sys_write(const char *text, long size) {
  long result;
  __asm__ volatile("syscall" : "=a"(result) : "a"(1), "D"(1), "S"(text), "d"(size) : "rcx", "r11", "memory");
  return result;
}

static void put_hex(const char *label, unsigned long value) {
  char line[64];
  int n = 0;
  while (*label) line[n++] = *label++;
  line[n++] = '0';
  line[n++] = 'x';
  int started = 0;
  /* Walks the nibbles from the top and skips leading zeros, but shift 0 always prints. So 0 gives
     0x0 and 0x1a gives 0x1a. */
  for (int shift = 60; shift >= 0; shift -= 4) {
    int digit = (value >> shift) & 15;
    if (digit || started || shift == 0) {
      line[n++] = "0123456789abcdef"[digit];
      started = 1;
    }
  }
  line[n++] = '\n';
  sys_write(line, n);
}

long counter = 5;

void _start(void) {
  put_hex("rom_start=", (unsigned long)rom_start);
  /* The argument is the comparison itself, so this prints 0x1 or 0x0 rather than the distance. */
  put_hex("text_end>rom_start=", (unsigned long)(text_end - rom_start) > 0);
  put_hex("data_start=", (unsigned long)data_start);
  put_hex("answer=", (unsigned long)answer);
  put_hex("table[1]=", (unsigned long)table[1]);
  put_hex("counter=", (unsigned long)counter);
  /* A final system call with argument 0; the empty loop after it means _start cannot return even
     if the call does. */
  __asm__ volatile("syscall" : : "a"(60), "D"(0));
  for (;;) {
  }
}
