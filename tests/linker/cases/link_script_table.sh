# A table of linker scripts over two small objects: the addresses, sizes,
# load addresses, program headers and symbol values each must produce
# (read back with pyelftools), and the messages of those that must fail.
SRC="$CASEDIR/../src"
clang -c "$SRC/script_table_a.s" -o a.o
clang -c "$SRC/script_table_b.s" -o b.o

K="knit -m elf_x86_64"
link() {  # NAME SCRIPT [SYMBOL...|--phdrs]: links a.o b.o by SCRIPT, shows the result
  name=$1; script=$2; shift 2
  echo "--- $name"
  printf '%s\n' "$script" > "$name.ld"
  $K -T "$name.ld" a.o b.o -o "$name" 2>&1 | sed "s|^.*/knit:|knit:|"
  if test -e "$name"; then
    llvm-readobj --all "$name" 2>&1 >/dev/null | grep -i -e warning -e error
    /usr/bin/python3 "$SRC/elf_summary.py" "$name" "$@"
  else
    echo "no output"
  fi
}
link phdrs '
PHDRS {
  headers PT_PHDR PHDRS;
  text PT_LOAD FILEHDR PHDRS FLAGS(5);
  data PT_LOAD AT(0x900000);
  nothing PT_NULL;
  stack PT_GNU_STACK FLAGS(6);
}
SECTIONS {
  . = 0x400000 + SIZEOF_HEADERS;
  .text : { *(.text*) } :text
  .rodata : { *(.rodata) }
  . = ALIGN(0x1000);
  .data : { *(.data*) } :data
  .hidden_away : { *(.ov1) } :NONE
  .bss : { *(.bss) } :data
  /DISCARD/ : { *(*) }
}' --phdrs
link phdr_errors '
PHDRS { text PT_LOAD; odd PT_WHATEVER; }
SECTIONS { .text 0x400000 : { *(.text) } :text :missing }'
link phdr_syntax '
PHDRS { text PT_LOAD FILEHDR FILEHDR; }
SECTIONS { .text 0x400000 : { *(.text) } :text }'
link phdr_unassigned '
PHDRS { text PT_LOAD; }
SECTIONS { .text 0x400000 : { *(.text) } }'
link phdr_no_room '
PHDRS { text PT_LOAD FILEHDR PHDRS; }
SECTIONS { .text 0x10 : { *(.text) } :text /DISCARD/ : { *(*) } }'
link overlay '
SECTIONS {
  .text 0x400000 : { *(.text) }
  OVERLAY 0x500000 : AT (0x600000) {
    .one { *(.ov1) }
    .two { *(.ov2) }
  }
  after = .;
  start_one = __load_start_one; stop_two = __load_stop_two;
  /DISCARD/ : { *(*) }
}' start_one stop_two __load_start_two after
echo "--- insert into the default script"
printf 'SECTIONS { .inserted : { *(.ov1) } }\nINSERT AFTER .text;\n' > insert_default.ld
$K -T insert_default.ld a.o b.o -o insert_default
/usr/bin/python3 "$SRC/elf_summary.py" insert_default | cut -d' ' -f2 | sed -n '1,3p'
link insert '
SECTIONS { .inserted : { *(.rodata) } }
INSERT AFTER .text;
SECTIONS {
  .text 0x400000 : { *(.text) }
  .data : { *(.data) }
  /DISCARD/ : { *(*) }
}'
link provide '
SECTIONS {
  .text 0x400000 : { *(.text) PROVIDE(text_end = .); PROVIDE(_start = 1); }
  PROVIDE_HIDDEN(hidden_mark = 0x1234);
  PROVIDE(unused = 5);
  used_value = hidden_mark + 1;
  /DISCARD/ : { *(*) }
}' text_end _start hidden_mark unused used_value
link assert '
SECTIONS {
  .text 0x400000 : { *(.text) }
  ASSERT(SIZEOF(.text) > 0x100, "text is too small")
}'
link sorting '
SECTIONS {
  .text 0x400000 : { *(.text) *(SORT_BY_NAME(.text.*)) }
  .data : { *(SORT_BY_ALIGNMENT(.data.*)) }
  .init_array : { *(SORT_BY_INIT_PRIORITY(.init_array.*)) }
  /DISCARD/ : { *(*) }
}' alpha b_alpha zeta small big prio100 prio200
link exclude_file '
SECTIONS {
  .text 0x400000 : { *(.text) }
  .rodata : { *(EXCLUDE_FILE(b.o) .rodata) }
  .rodata_b : { *(.rodata) }
  /DISCARD/ : { *(*) }
}' ro_a ro_b
link align '
SECTIONS {
  .text 0x400001 : { *(.text) }
  . = ALIGN(0x100);
  .data : { *(.data) }
  .bss ALIGN(0x40) : { *(.bss) }
  mark = ALIGN(., 0x1000);
  /DISCARD/ : { *(*) }
}' mark
link data_segment '
SECTIONS {
  .text 0x400000 : { *(.text) }
  . = DATA_SEGMENT_ALIGN(0x1000, 0x1000);
  .data.rel.ro : { *(.data.rel.ro) }
  . = DATA_SEGMENT_RELRO_END(0, .);
  .data : { *(.data) }
  . = DATA_SEGMENT_END(.);
  /DISCARD/ : { *(*) }
}' --phdrs
link expressions '
SECTIONS {
  .text 0x400000 : { *(.text) }
  e_arith = 7 * 6 - 100 / 7 % 5;
  e_shift = (1 << 12) >> 4;
  e_compare = (3 < 4) + (4 <= 4) + (5 > 6) + (6 >= 6) + (1 == 1) + (1 != 1);
  e_bits = (0xf0 & 0x3c) | (0x01 ^ 0x03);
  e_logic = (0 || 2) + (3 && 0) + !0 + ~0 + 1;
  e_cond = 0 ? 1 : 2 ? 3 : 4;
  e_minmax = MAX(3, 9) + MIN(3, 9);
  e_log2 = LOG2CEIL(0x1001);
  e_addr = ADDR(.text) + SIZEOF(.text);
  e_defined = DEFINED(_start) + DEFINED(nowhere) * 2;
  e_absolute = ABSOLUTE(.);
  e_wrap = (0x8000000000000000 / -1) + (7 % -1);
  e_compound = 4; e_compound += 2; e_compound *= 3; e_compound <<= 1; e_compound |= 1;
  /DISCARD/ : { *(*) }
}' e_arith e_shift e_compare e_bits e_logic e_cond e_minmax e_log2 e_addr e_defined e_absolute e_wrap e_compound
link nocrossrefs '
NOCROSSREFS(.text .data)
SECTIONS {
  .text 0x400000 : { *(.text .text.*) }
  .data : { *(.data .data.*) }
  /DISCARD/ : { *(*) }
}'
