# integer, utf8, vars and overload.
zest -e 'use integer; print 7/2, " "; no integer; print 7/2, "\n"'
zest -e 'use utf8; BEGIN { printf("utf8 hint: %#x\n", $^H & 0x800000) } no utf8; BEGIN { printf("after no utf8: %#x\n", $^H & 0x800000) }'
zest -e 'use vars qw($v @list %map); $v = 2; @list = (1, 2); %map = (a => 1); print "$v @list $map{a}\n"'
zest -e 'use vars qw(bad);' 2>&1; echo "status $?"
zest -e 'package P; use overload "+" => sub { "added" }, q("") => sub { "P-object" }; package main; my $o = bless {}, "P"; print $o + 1, " ", "$o", "\n"'
zest -e 'package P; use overload "+" => "plus", fallback => 1; sub plus { 42 } package main; my $o = bless {}, "P"; print $o + 1, " ", (overload::Overloaded($o) ? "overloaded" : "plain"), " ", (overload::StrVal($o) =~ /^P=HASH\(0x[0-9a-f]+\)$/ ? "address" : "other"), "\n"'
zest -e 'package Q; use overload "+" => sub { 1 }; no overload "+"; package main; my $o = bless {}, "Q"; print overload::Method($o, "+") ? "still there\n" : "removed\n"'
