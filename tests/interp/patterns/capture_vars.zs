# The capture variables: what they hold, how long, and where.
"hello world" =~ /(w)(or)(x)?/;
print "$1 $2 ", defined($3) ? "set" : "undef", "\n";
print "[$`][$&][$']\n";
print "last paren $+, last closed ", $^N, "\n";
print "starts ", join(",", @-), "; ends ", join(",", @+), "\n";
"2024-06" =~ /(?<year>\d+)-(?<month>\d+)|(?<year>x)/;
print "year $+{year} month $+{month}\n";
print "all years: ", scalar(@{$-{year}}), "\n";
my %named = %+;
print join(",", sort keys %named), "\n";

# A failing match leaves the last successful one.
"abc" =~ /(b)/;
"abc" =~ /(z)/;
print "still $1\n";

# The empty pattern reuses the last successful one.
"xay" =~ /(a)/;
print "reuse\n" if "bab" =~ //;

# Captures belong to the enclosing block.
"outer" =~ /(out)/;
{
    "inner" =~ /(inn)/;
    print "in block $1\n";
}
print "after block $1\n";
sub inner_match { "sub" =~ /(su)/; return $1 }
my $from_sub = inner_match();
print "sub saw $from_sub, caller still $1\n";

# ?pattern? matches once until reset.
my $hits = 0;
for my $i (1 .. 3) { $hits++ if "x" =~ ?x? }
print "once: $hits\n";

