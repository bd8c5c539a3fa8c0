# Method calls: named, through a variable, through a code reference,
# class names with package separators, SUPER:: and qualified names.
zest -e 'package P; sub new { my ($c, %a) = @_; bless {%a}, $c } sub v { $_[0]{v} } sub set { $_[0]{v} = $_[1]; $_[0] } package main; my $o = P->new(v => 5); print $o->v, " ", $o->v(), " ", $o->set(6)->v, "\n"; my $m = "v"; print $o->$m, " ", $o->$m(), "\n"; my $c = sub { join ",", ref($_[0]), $_[1] }; print $o->$c(1), "\n"'
zest -e 'package A::B; sub hi { "A::B hi " . (shift) } package main; print A::B->hi, "\n"; my $class = "A::B"; print $class->hi, "\n"'
zest -e 'package A; sub hi { "A" } package B; our @ISA = ("A"); sub hi { my $s = shift; "B" . $s->SUPER::hi() } package C; our @ISA = ("B"); package main; print B->hi, " ", B->A::hi, " ", C->hi, " ", C->B::SUPER::hi, "\n"'
zest -e 'package Q; sub m { "m" } sub s { "s" } sub y { "y" } sub tr { "tr" } package main; print Q->m, Q->s, Q->y, Q->tr, "\n"'
zest -e 'package P; sub new { bless { n => $_[1] }, $_[0] } sub n { shift->{n} } sub cls { __PACKAGE__->new(4)->n } package main; print P->new(3)->n, P::cls(), "\n"; my @objs = map { P->new($_) } 1 .. 3; print join(",", map { $_->n } @objs), " v=@{[ $objs[0]->n ]}\n"'
zest -e 'my $o = bless [], "Nowhere"; $o->missing'
