# Calling something that is not a code reference.
zest -e 'my $u; $u->()'
