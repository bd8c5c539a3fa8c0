# Patterns inside map and grep, substitutions on aliased elements, and
# \1 in a replacement.
my @renamed = map { s/a/b/r } qw(aa ca);
print "@renamed\n";
my @words = qw(apple berry avocado);
my @with_a = grep { /^a/ } @words;
print "@with_a\n";
my @numbers = grep /^\d+$/, qw(1 x 22 3y);
print "@numbers\n";
my @copy = @words;
s/e/E/g for @copy;
print "@copy\n";
my @fields = map { split /,/ } ("a,b", "c");
print scalar(@fields), "\n";
my %pairs = map { /(\w+)=(\w+)/ } qw(k1=v1 k2=v2);
print join(",", map { "$_:$pairs{$_}" } sort keys %pairs), "\n";
my $swap = "left right";
$swap =~ s/(\w+) (\w+)/\2 \1/;
print "$swap\n";
