# A list assignment whose sides share values copies them first.
zest -e '$, = " "; my ($p, $q) = (1, 2); ($p, $q) = ($q, $p); print $p, $q, "\n"'
zest -e '$, = " "; our @g = (5, 4); @g = (@g, 3); print @g, "\n"; my %h = (a => 1); %h = (%h, b => 2); print sort(keys %h), "\n"'
