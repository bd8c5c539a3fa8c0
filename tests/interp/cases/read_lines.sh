# Reading lines: <> walks the named files, a bare read in a loop sets $_,
# and a line "0" does not end a loop.
printf 'one two\n0\nthree' > a.txt
printf 'four\n' > b.txt
zest -ne 'print' a.txt b.txt
echo
zest -e 'while (my $l = <>) { print "[$l]" } print "\n"' a.txt
printf 'x\n0' | zest -e 'while (<STDIN>) { print "<$_>" } print "\n"'
zest -e 'print "-$_" while <>; print "\n"' a.txt
printf 'a\n' | zest -e '@l = <>; print scalar(@l), "\n"'
# <$fh> reads the lexical handle in scope, else the package variable.
printf 'l1\nl2\n' > c.txt
zest -e 'open my $fh, "<", "c.txt" or die; while (my $l = <$fh>) { print "got $l" } close $fh'
zest -e 'open $fh, "<", "c.txt" or die; print scalar(<$fh>); { my $fh; open $fh, "<", "a.txt"; my @all = <$fh>; print scalar(@all), "\n" } print <$fh>'
