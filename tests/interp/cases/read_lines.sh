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
