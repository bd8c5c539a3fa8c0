# Repeats some constants and strings of merge_a.s.
  .globl k2_one, k2_e, k2_vec, k2_wide, k2_al_b
  .section .rodata.cst8,"aM",@progbits,8
  .p2align 3
k2_one: .quad 0x3ff0000000000000
k2_e: .quad 0x4005bf0a8b145769
  .section .rodata.cst16,"aM",@progbits,16
  .p2align 4
k2_vec: .quad 1, 2
  .section .rodata.str4.4,"aMS",@progbits,4
  .p2align 2
k2_wide: .long 0x77, 0x69, 0
  .section .rodata.str1.16,"aMS",@progbits,1
  .p2align 4
k2_al_b: .asciz "aligned two"
