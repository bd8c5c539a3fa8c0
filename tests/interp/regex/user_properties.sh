# Properties the program defines with subs IsName / InName: ranges and
# single code points, above Latin-1 too, combined with other properties
# ("+", "-", "!", "&" lines), negated, in classes; an unknown name and a
# definition that needs itself are errors.
zest -e 'sub IsCaps { return "0041\t005A\n" } sub InPair { "0061\n0062\n" }
sub IsGreekish { "0391\t03A9\n" } sub IsLettersNoCaps { "+utf8::IsAlpha\n-main::IsCaps\n" }
for my $t (["Q", "^\\p{IsCaps}\$"], ["q", "^\\p{IsCaps}\$"], ["b", "^[\\p{InPair}]\$"], ["x", "^\\P{IsCaps}\$"],
           ["x", "^\\p{^IsCaps}\$"], ["\x{3A3}", "^\\p{IsGreekish}\$"], ["\x{3B1}", "^\\p{IsGreekish}\$"],
           ["a", "^\\p{IsLettersNoCaps}\$"], ["A", "^\\p{IsLettersNoCaps}\$"], ["a1Z", "^[\\p{InPair}\\d\\p{IsCaps}]+\$"]) {
  my ($s, $re) = @$t; printf "%-8s %-28s %s\n", join(",", map { sprintf "%X", ord } split //, $s), $re, ($s =~ /$re/ ? "match" : "no");
}'
zest -e 'print "x" =~ /\p{IsNotDefinedAnywhere}/ ? "yes\n" : "no\n"'
echo "status $?"
zest -e 'sub IsSelf { my $p = "\\p{IsSelf}"; "A" =~ /$p/; "0041\n" } print "A" =~ /^\p{IsSelf}$/ ? "yes\n" : "no\n"'
echo "status $?"
