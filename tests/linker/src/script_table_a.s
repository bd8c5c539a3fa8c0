  .globl _start
  .section .text,"ax",@progbits
_start: ret
  .section .text.zeta,"ax",@progbits
zeta: .byte 0xc3
  .quad dat
  .section .text.alpha,"ax",@progbits
alpha: .byte 0xc3
  .section .data.small,"aw",@progbits
  .p2align 1
small: .short 1
  .section .data.big,"aw",@progbits
  .p2align 5
big: .quad 2
  .section .init_array.00200,"aw",@init_array
  .p2align 3
prio200: .quad 0
  .section .init_array.00100,"aw",@init_array
  .p2align 3
prio100: .quad 0
  .section .ov1,"ax",@progbits
ov1: .fill 16,1,0x90
  .section .ov2,"ax",@progbits
ov2: .fill 32,1,0x90
  .section .rodata,"a",@progbits
ro_a: .byte 1
  .section .data.rel.ro,"aw",@progbits
relro: .quad 3
  .data
dat: .quad 4
  .bss
bss: .zero 16
