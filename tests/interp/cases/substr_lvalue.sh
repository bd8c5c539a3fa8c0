# substr as a variable: assignment, a foreach alias, a substitution and a
# reference all change the part of the string they were taken from.
zest -e 'my $s = "hello"; substr($s, 0, 1) = "J"; print "$s\n"; substr($s, -1) = "ly"; print "$s\n"'
zest -e 'my $s = "abcdef"; for (substr($s, 1, 2)) { $_ = "XYZ" } print "$s\n"; substr($s, 0, 1) =~ s/a/A/; print "$s\n"; my $r = \substr($s, 0, 2); $$r = "-"; print "$s\n"'
zest -e 'my $s = "abc"; print substr($s, 1, 1, "BB"), " $s\n"; eval { substr($s, 10, 1) = "x" }; print $@'
