# Code inside a string (subscripts, @{[ ... ]} blocks) is lexed on its
# own; a label read there outlives that inner lexer.
zest -e 'my %h = (a => 1); my @a = (5, 6); print "$h{a} $a[1] $a[-1] @a[0, 1] @{[ map { $_ * 2 } 1, 2 ]}\n"'
zest -e 'print "@{[ do { L: for (1 .. 3) { last L if $_ == 2 } 5 } ]}\n"'
