# Slices of arrays, hashes and lists, through references and postfix
# dereferences, as values and as assignment targets.
zest -e 'my @a = (10, 20, 30); my %h = (a => 1, b => 2); print join(",", @a[0, 2]), " ", join(",", @h{"a", "b"}), " ", join(",", %h{"a"}), " ", join(",", %a[1]), "\n"'
zest -e 'my @a = (10, 20, 30); my $r = \@a; print join(",", @$r[1, 2]), "|", $$r[0], "|", ${$r}[1], "|", join(",", $r->@[0, 1]), "|", scalar($r->@*), "|", $r->$#*, "|", join(",", $r->%[1]), "\n"'
zest -e 'my %h = (a => 1, b => 2); my $r = \%h; print join(",", @{$r}{qw(a b)}), "|", join(",", @$r{a}), "|", join(",", $r->@{a}), "|", join(",", sort keys $r->%*), "|", join(",", $r->%{b}), "\n"; my $s = \"x"; print $s->$*, "\n"'
zest -e 'print((1, 2, 3)[1], " ", (qw(a b c))[-1], " ", qw(x y z)[0], " ", scalar(() = (1, 2)[5, 6]), "\n"); my ($p, $q) = (5, 6, 7)[1, 2]; print "$p $q\n"'
zest -e 'my @a = (1, 2, 3); @a[0, 1] = (7, 8); print "@a\n"; my %h; @h{qw(a b)} = (1, 2); print join(",", map { "$_=$h{$_}" } sort keys %h), "\n"; my $r = [0, 0]; @$r[0, 1] = (4, 5); $r->@[1] = 6; print "@$r\n"'
zest -e 'our %g = (k => 1); our @ga = (1, 2); sub show { print "$g{k} @ga\n" } { local $g{k} = 2; local $ga[0] = 7; show() } show(); { local @g{qw(k)} = (3); show() } show()'
