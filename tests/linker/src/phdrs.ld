/* The program of memory.ld with its own program headers. */
PHDRS {
  headers PT_PHDR PHDRS;
  text PT_LOAD FILEHDR PHDRS;
  data PT_LOAD;
  stack PT_GNU_STACK FLAGS(6);
}
ENTRY(_start)
SECTIONS {
  . = 0x600000 + SIZEOF_HEADERS;
  .text : { rom_start = .; *(.text .text.*) text_end = .; } :text
  .rodata : { *(.rodata .rodata.*) }
  . = ALIGN(0x1000) + (. & 0xfff);
  .data : { data_start = .; *(.data .data.*) table = .; QUAD(0x1111) QUAD(0x2222) } :data
  .bss : { *(.bss .bss.*) *(COMMON) }
  answer = 42;
  /DISCARD/ : { *(.comment) *(.eh_frame) *(.note.*) }
}
