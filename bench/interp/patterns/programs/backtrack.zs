# A nested quantifier that fails on a long subject: the loop cache keeps
# it polynomial.
my $subject = ("ab " x 20000) . "!";
print $subject =~ /^(\w+\s?)*$/ ? "match\n" : "no match\n";
