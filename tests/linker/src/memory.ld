MEMORY {
  rom (rx) : ORIGIN = 0x600000, LENGTH = 64K
  ram (rw) : ORIGIN = 0x800000, LENGTH = 64K
}
ENTRY(_start)
SECTIONS {
  .text : { rom_start = .; *(.text .text.*) text_end = .; } > rom
  .rodata : { *(.rodata .rodata.*) } > rom
  .data : {
    data_start = .;
    *(.data .data.*)
    table = .;
    QUAD(0x1111) QUAD(0x2222)
  } > ram
  .bss : { *(.bss .bss.*) *(COMMON) } > ram
  answer = 42;
  /DISCARD/ : { *(.comment) *(.eh_frame) *(.note.*) }
}
