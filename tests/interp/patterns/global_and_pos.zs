# /g in list and scalar context, pos, \G and /c.
my @all = ("a1b22c333" =~ /(\d+)/g);
print join(",", @all), "\n";
my @pairs = ("k1=v1;k2=v2" =~ /(\w+)=(\w+)/g);
print join(",", @pairs), "\n";
my @words = ("one two three" =~ /\w+/g);
print scalar(@words), " $words[2]\n";

# Empty matches advance: no endless loop.
my @empty = ("aaa" =~ /x*/g);
print scalar(@empty), "\n";

my $s = "abcabc";
while ($s =~ /b/g) { print "at ", pos($s), "\n" }
print defined(pos($s)) ? "pos kept\n" : "pos reset after the last failure\n";
$s =~ /c/g;
print "pos ", pos($s), "\n";
$s =~ /zz/gc;
print "with /c still ", pos($s), "\n";
$s =~ /zz/g;
print defined(pos($s)) ? "pos kept\n" : "pos reset\n";

# \G anchors at pos.
pos($s) = 3;
print "G: $1\n" if $s =~ /\G(.)/g;
print "pos now ", pos($s), "\n";
my $text = "aaXbb";
pos($text) = 0;
my $n = 0;
$n++ while $text =~ /\Ga/g;
print "leading a: $n\n";

# Assigning to the string forgets its position.
$s =~ /b/g;
$s = "new";
print defined(pos($s)) ? "stale\n" : "forgotten\n";

# Lexer shapes: delimiters and modifiers.
my $path = "/usr/local/bin";
print "braces\n" if $path =~ m{/local/};
print "bangs\n" if $path =~ m!^/usr!;
print "hash\n" if $path =~ m#bin$#;
print "angles\n" if $path =~ m<usr>;
print "ci\n" if "HeLLo" =~ m/hello/i;
$_ = "topic text";
print "topic\n" if /text/;
print "not\n" if "abc" !~ /z/;
my @x = (1, 2);
print "scalar context of a match: ", scalar("aa" =~ /a/), "\n";
