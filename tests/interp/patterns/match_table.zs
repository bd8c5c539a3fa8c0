# Each row: subject, pattern (qr), the expected captures joined by "|"
# (undef as "-"), "1" for a match without groups, or "no match".
my @cases = (
    ["abcd", qr/(a|ab)(c|bcd)(d*)/, "a|bcd|"],
    ["foobar", qr/(foo|foobar)/, "foo"],
    ["foobar", qr/(foobar|foo)/, "foobar"],
    ["aaab", qr/(a+)(a*)b/, "aaa|"],
    ["aaab", qr/(a+?)(a*)b/, "a|aa"],
    ["aaab", qr/(a++)b/, "aaa"],
    ["aaa", qr/(?>a*)a/, "no match"],
    ["aaa", qr/a*+a/, "no match"],
    ["price: 42 USD", qr/(\d+)(?= USD)/, "42"],
    ["price: 42 EUR", qr/(\d+)(?! USD)/, "42"],
    ["xbar foobar", qr/(?<=foo)(bar)/, "bar"],
    ["foobar", qr/(?<!foo)(bar)/, "no match"],
    ["abab", qr/(ab)\1/, "ab"],
    ["xyzxyz", qr/(x)(y)(z)\g{-3}/, "x|y|z"],
    ["hello hello", qr/(?<w>\w+) \k<w>/, "hello"],
    ["ab", qr/(?<x>a)|(?<x>b)/, "a|-"],
    ["ABC", qr/(b)/i, "B"],
    ["a\nb", qr/^(b)$/m, "b"],
    ["a\nb", qr/(a.b)/s, "a\nb"],
    ["a\nb", qr/(a.b)/, "no match"],
    ["a b", qr/ (a) \s (b) /x, "a|b"],
    ["xyzc", qr/^(?:x|y|xy|z){0,2}c/, "1"],
    ["bxxb", qr/^(?:..|(.))*\1$/, "b"],
    ["2024-01-15", qr/^(\d{4})-(\d\d)-(\d\d)$/, "2024|01|15"],
    ["aaa", qr/^(a{2,3}?)/, "aa"],
    ["color colour", qr/(colou?r) (colou?r)/, "color|colour"],
    ["a.b", qr/(\.)/, "."],
    ["tic-tac-toe", qr/^(\w+)(?:-(\w+))+$/, "tic|toe"],
);
for my $case (@cases) {
    my ($subject, $re, $want) = ($case->[0], $case->[1], $case->[2]);
    my @got = $subject =~ $re;
    my $shown = @got ? join("|", map_undef(@got)) : "no match";
    my $name = "$re";
    print $shown eq $want ? "ok" : "NOT OK (got $shown, want $want)", " $name\n";
}

sub map_undef {
    my @out;
    for my $v (@_) { push @out, defined $v ? $v : "-" }
    return @out;
}
