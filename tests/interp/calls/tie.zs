package Counter;
sub TIESCALAR { my ($class, $start) = @_; my $v = $start; return bless { v => $v, reads => 0 }, $class }
sub FETCH { my $self = shift; $self->{reads}++; return $self->{v}++ }
sub STORE { my ($self, $value) = @_; print "STORE $value\n"; $self->{v} = $value }
sub UNTIE { print "UNTIE\n" }
package UpperHash;
sub TIEHASH { return bless { data => {} }, shift }
sub STORE { my ($self, $k, $v) = @_; $self->{data}{uc($k)} = $v }
sub FETCH { my ($self, $k) = @_; return $self->{data}{uc($k)} }
sub EXISTS { my ($self, $k) = @_; return defined $self->{data}{uc($k)} }
sub DELETE { my ($self, $k) = @_; print "DELETE $k\n"; return 1 }
sub CLEAR { my $self = shift; %{$self->{data}} = () }
sub FIRSTKEY { my $self = shift; my @k = sort keys %{$self->{data}}; return $k[0] }
sub NEXTKEY { my ($self, $last) = @_; my @k = sort keys %{$self->{data}}; for my $i (0 .. $#k - 1) { return $k[$i + 1] if $k[$i] eq $last } return undef }
package Squares;
sub TIEARRAY { return bless { n => $_[1] }, $_[0] }
sub FETCH { return $_[1] * $_[1] }
sub FETCHSIZE { return $_[0]->{n} }
sub STORE { print "array STORE $_[1] $_[2]\n" }
package main;
my $c;
my $obj = tie $c, 'Counter', 5;
print "c=", $c, " c=", $c, "\n";
$c = 10;
print "c=", $c, "\n";
print ref(tied $c), " reads=", (tied $c)->{reads}, "\n";
undef $obj;
untie $c;
print defined(tied $c) ? "still tied\n" : "untied\n";
my %h;
tie %h, 'UpperHash';
$h{abc} = 1; $h{Def} = 2;
print "abc=$h{ABC} def=$h{def}\n";
print join(",", keys %h), "\n";
my @a;
tie @a, 'Squares', 4;
print "a2=$a[2] last=$a[-1]\n";
$a[1] = 7;
eval { tie my $x, "Nowhere" };
print index($@, 'Can\'t locate object method "TIESCALAR" via package "Nowhere" (perhaps you forgot to load "Nowhere"?)') == 0 ? "no such class\n" : $@;
