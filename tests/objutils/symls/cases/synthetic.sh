# --synthetic adds the "name@plt" entries of the procedure linkage table.
printf '#include <stdio.h>\nint main(void) { puts("hi"); return 0; }\n' > dyn.c
clang -fuse-ld=lld dyn.c -o dyn
symls --synthetic dyn | grep '@plt' | cut -c18-
echo "without --synthetic: $(symls dyn | grep -c '@plt')"
