# split: each shape with and without a limit, in list and scalar context.
sub show { my $f = shift; my @f = @{$f}; print scalar(@f), ":", join("|", @f), "\n" }
show([split /,/, "a,b,,c,,"]);
show([split /,/, "a,b,,c,,", -1]);
show([split /,/, "a,b,c", 2]);
show([split /,/, ",a"]);
show([split " ", "  lead and   trail  "]);
show([split / /, " a b"]);
show([split //, "abc"]);
show([split //, "abc", 2]);
show([split /(,)/, "a,b"]);
show([split /(-)|(,)/, "a-b,c"]);
show([split /^/, "one\ntwo\nthree\n"]);
show([split /b*/, "abbc"]);
show([split /,/, ""]);
show([split /x/, "abc"]);
$_ = "from the topic";
show([split]);
my $count = split /,/, "a,b,c";
print "count $count\n";
my $sep = ":";
show([split /$sep/, "p:q:r"]);
my @into = split /\s*;\s*/, "x ; y;z";
print "$into[0]$into[1]$into[2]\n";
