# Punctuation, caret and last-index variables interpolate in strings; @
# before punctuation stays literal.
zest -e '$| = 1; $@ = "E"; $! = 2; print "$] $| $0 $@ [$!]\n"'
zest -e 'print "w=$^W\n"; "abc" =~ /(b)(c)/; print "$-[0] $+[0] $-[2] $^N $& $1 @- @+\n"'
zest -e 'my @a = (1, 2); my $r = [5, 6, 7]; print "$#a $#{$r} $#$r $a[$#a] $# x\n"'
zest -e 'print "${^WARNING_BITS}|\n"'
