  .section .rodata,"a",@progbits
ro_b: .byte 2
  .section .text.alpha,"ax",@progbits
b_alpha: .byte 0xc3
