/* A program without a C library, built with control-flow protection. */
int status = 7;
void _start(void) { __asm__ volatile("mov $60, %%eax; syscall" :: "D"(status) : "memory"); }
