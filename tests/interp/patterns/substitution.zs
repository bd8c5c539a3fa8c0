# s/// with /g /e /ee /r, counts, captures in the replacement.
my $s = "a.b.c";
my $count = ($s =~ s/\./-/g);
print "$count $s\n";
my $t = "x1y2";
$t =~ s/(\d)/$1*2/ge;
print "$t\n";
my $u = "keep";
my $v = $u =~ s/e/E/gr;
print "$u $v\n";
my $w = "2023-01-15";
$w =~ s/(\d+)-(\d+)-(\d+)/$3.$2.$1/;
print "$w\n";
my $none = "abc";
my $r = ($none =~ s/x/y/);
print "no match gives '", $r, "' and leaves $none\n";
$_ = "topic";
s/t/T/g;
print "$_\n";
my $empty = "abc";
$empty =~ s/x*/-/g;
print "$empty\n";
my $b = "abc";
$b =~ s/b*/-/g;
print "$b\n";
# A replacement that re-creates the pattern does not loop.
my $grow = "aaa";
$grow =~ s/a/aa/g;
print "$grow\n";
# No x anywhere in a long string: no "Substitution loop".
my $long = "y" x 1000;
print "changed\n" if $long =~ s/x/yy/g;
print length($long), "\n";
# Case modifiers and \Q in patterns.
my $meta = "a.b";
print "quoted\n" if "a.b" =~ /^\Q$meta\E$/;
print "not a wildcard\n" unless "axb" =~ /^\Q$meta\E$/;
my $name = "World";
my $greet = "hello world";
$greet =~ s/\L$name/[$name]/;
print "$greet\n";
# Interpolated patterns, with a quantifier brace after a variable.
my $c = "o";
print "interp\n" if "foo" =~ /f${c}{2}/;
print "repeat\n" if "fooo" =~ /^f$c{3}$/;
my @alts = ("cat", "dog");
my $joined = join("|", @alts);
print "alt\n" if "hotdog" =~ /($joined)/;
print "got $1\n";
