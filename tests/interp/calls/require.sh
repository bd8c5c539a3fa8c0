# require, use and do FILE from scripts: modules found through @INC (a
# .zmc beside a .zm wins), the "Can't locate" message with its hint, files
# that return false or fail to compile, version requirements.
mkdir -p lib/My
printf 'package My::Greeting;\nsub hello { return "hello from " . __PACKAGE__ }\n1;\n' > lib/My/Greeting.zm
printf 'our $which = "source"; 1;\n' > lib/Pre.zm
printf 'our $which = "compiled"; 1;\n' > lib/Pre.zmc
printf '0;\n' > lib/False.zm
printf '1 +;\n' > lib/Broken.zm
printf 'print "done file\\n"; my $v = 42; $v;\n' > plain.zs
zest -e 'BEGIN { @INC = ("lib") } use My::Greeting; print My::Greeting::hello(), " ", $INC{"My/Greeting.zm"}, "\n"'
zest -e '@INC = ("lib"); require Pre; print "$which\n"; print require(Pre) ? "again true\n" : "again false\n"'
zest -e '@INC = ("lib"); eval { require Foo::Bar }; print $@'
zest -e '@INC = ("lib"); for (1, 2) { eval { require False }; print $@ } print exists $INC{"False.zm"} ? "kept\n" : "forgotten\n"'
zest -e '@INC = ("lib"); eval { require Broken }; print $@ =~ /Compilation failed in require/ ? "failed\n" : $@; eval { require Broken }; print $@'
zest -e 'my $r = do "./plain.zs"; print "r=$r\n"; my $n = do "./missing.zs"; print defined $n ? "defined\n" : "undef\n"'
zest -e 'eval { require 6 }; print $@; require 5.006; print "5.006 ok\n"'
