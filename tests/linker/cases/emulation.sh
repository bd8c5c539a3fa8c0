knit -m elf_foo 2>&1; echo "status $?"
knit -m 2>&1; echo "status $?"
# "-mips3" and "-m486" are not emulation names; the last -m wins.
knit -mips3 -m486 -melf_x86_64 --print-output-format 2>&1; echo "status $?"
knit -m elf_k1om -m elf32_x86_64 --print-output-format 2>&1; echo "status $?"
KNITEMULATION=elf_iamcu knit --print-output-format 2>&1; echo "status $?"
KNITEMULATION=bogus knit -v 2>&1; echo "status $?"
GORTARGET=elf32-little knit --print-output-format 2>&1; echo "status $?"
