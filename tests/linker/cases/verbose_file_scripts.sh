# The iamcu, l1om and k1om emulations read their default scripts from
# knitscripts/ beside the program.
knit -m elf_iamcu --verbose -v 2>&1 | sed -n "s|$BIN|BIN|;1,7p;/OUTPUT_FORMAT/p;/OUTPUT_ARCH/p"
knit -m elf_l1om -shared --verbose -v 2>&1 | sed -n "s|$BIN|BIN|;3p;7p;/OUTPUT_ARCH/p"
knit -m elf_k1om -r --verbose -v 2>&1 | sed -n "s|$BIN|BIN|;3p;7p"
knit -m elf_k1om -T /dev/null --verbose -v 2>&1 | sed -n "s|$BIN|BIN|;3p"

