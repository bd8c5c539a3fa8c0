# Undefined elements and variables used as containers become references
# to new ones: through push, element chains, blocks and slices.
zest -e 'my %h; push @{$h{k}}, 1; push @{$h{k}}, 2; print "@{$h{k}}\n"; my $r; push @$r, 3; print "@$r\n"; my %c; $c{z}[2] = 5; print scalar(@{$c{z}}), "\n"'
zest -e 'my $q; $q->{a}[1]{b} = 2; print ref($q), " ", ref($q->{a}), " ", $q->{a}[1]{b}, "\n"; our $g; $$g{x} = 1; print ref($g), "\n"; my %e; print exists $e{a}{b} ? "y" : "n", " ", exists $e{a} ? "made" : "none", "\n"; my $s; @{$s}{qw(a b)} = (1, 2); print join(",", map { "$_$s->{$_}" } sort keys %$s), "\n"'
