# Constants, wide strings and aligned strings in mergeable sections; the
# second file repeats some of them.
  .globl _start, k1_pi, k1_one, k1_vec, k1_wide, k1_al_a, k1_al_b
  .text
_start: ret
  .section .rodata.cst8,"aM",@progbits,8
  .p2align 3
k1_pi: .quad 0x400921fb54442d18
k1_one: .quad 0x3ff0000000000000
  .section .rodata.cst16,"aM",@progbits,16
  .p2align 4
k1_vec: .quad 1, 2
  .section .rodata.str4.4,"aMS",@progbits,4
  .p2align 2
k1_wide: .long 0x77, 0x69, 0
  .section .rodata.str1.16,"aMS",@progbits,1
  .p2align 4
k1_al_a: .asciz "aligned one"
  .p2align 4
k1_al_b: .asciz "aligned two"
