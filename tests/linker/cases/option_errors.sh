# Each line is one run that must stop with its message and status 1.
try() { knit "$@" 2>&1; echo "status $?"; }
try
try --frobnicate
try --output
try -soname
try -xo out
try -r -shared a.o
try -shared -r a.o
try -pie -r a.o
try -')'
try --pop-state
try -a neither
try --assert nonsense
try --section-start .text
try --section-start =0x10
try --section-start .text=xyz
try -Ttext 12g
try -G 8x
try --sort-section size
try --sort-common=sideways
try --unresolved-symbols=sometimes
try --orphan-handling=keep
try --ctf-share-types=all
try --demangle=klingon
try --plugin-opt x
try --hash-style=fast
try --compress-debug-sections=lzma
try -z max-page-size=3
try -z common-page-size=0x3000
try -z stack-size=big
try -z start-stop-visibility=public
try -z call-nop=prefix-999
try -z call-nop=middle
try -z cet-report=loud
try -z x86-64-v9
try --no-define-common a.o
try -F filter.so a.o
try -f aux.so a.o
try --defsym 'x=1/0'
try --defsym 'x=1%0'
try --defsym a=1 --defsym 'b=2/0'
