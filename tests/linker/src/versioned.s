# A default version (foo@@VER_2), a hidden one (foo@VER_1), and a name
# with only a hidden version (bar@VER_1).
  .text
  .globl foo_v1, foo_v2
foo_v1: mov $1, %eax
  ret
foo_v2: mov $2, %eax
  ret
  .symver foo_v1, foo@VER_1
  .symver foo_v2, foo@@VER_2
  .globl bar_old
bar_old: mov $3, %eax
  ret
  .symver bar_old, bar@VER_1
