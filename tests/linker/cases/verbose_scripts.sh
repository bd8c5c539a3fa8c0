# --verbose prints the default script the options select.
knit --verbose 2>&1; echo "status $?"
knit -m elf_x86_64 -pie -z relro -z now --verbose -v 2>&1 | sed -n '6p;/DATA_SEGMENT/p'
knit -m elf_x86_64 -shared -z separate-code -z noseparate-code --verbose -v 2>&1 | sed -n '6p'
knit -m elf32_x86_64 -z separate-code -z now --verbose -v 2>&1 | sed -n '6p'
knit -r --verbose -v 2>&1 | sed -n '6p;/DATA_SEGMENT/p;/debug_info/p'
knit -Ur --verbose -v 2>&1 | sed -n '6p;/CONSTRUCTORS/p'
knit -N --verbose -v 2>&1 | sed -n '6p;/DATA_SEGMENT/p'
knit -n --verbose -v 2>&1 | sed -n '6p'
knit -z nocombreloc --verbose -v 2>&1 | sed -n '6p;/rel.dyn/p;/rel.init/p'
