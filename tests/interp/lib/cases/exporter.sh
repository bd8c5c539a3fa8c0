# Exporter: default and optional names, tags, negation, sigils, errors, and
# parent/base adding to @ISA.
mkdir -p lib/My
cat > lib/My/Mod.zm <<'ZM'
package My::Mod;
our @ISA = ('Exporter');
require Exporter;
our @EXPORT = qw(hello);
our @EXPORT_OK = qw(bye $level @list);
our %EXPORT_TAGS = (all => [qw(hello bye)]);
our $level = 3;
our @list = (1, 2);
sub hello { return "hello" }
sub bye { return "bye" }
1;
ZM
cat > lib/My/Base.zm <<'ZM'
package My::Base;
sub new { my $class = shift; return bless {@_}, $class }
sub name { return "base" }
1;
ZM
zest -Ilib -e 'use My::Mod; print hello(), "\n"'
zest -Ilib -e 'use My::Mod qw(bye $level @list); print bye(), " $level @list\n"'
zest -Ilib -e 'use My::Mod qw(:all); print hello(), " ", bye(), "\n"'
zest -Ilib -e 'use My::Mod qw(!hello bye); print bye(), defined(&hello) ? " with hello" : " without hello", "\n"'
zest -Ilib -e 'use My::Mod (); print defined(&hello) ? "imported\n" : "nothing imported\n"'
zest -Ilib -e 'use My::Mod qw(nothere);' 2>&1; echo "status $?"
zest -Ilib -e 'use My::Mod qw(:nosuchtag);' 2>&1; echo "status $?"
zest -Ilib -e 'package Kid; use parent "My::Base"; package main; print Kid->new->name, " @Kid::ISA\n"'
zest -Ilib -e 'package Kid; use parent -norequire, "My::Base"; package main; require My::Base; print Kid->new->name, "\n"'
zest -Ilib -e 'package Kid; use base "My::Base"; package main; print Kid->new->name, " @Kid::ISA\n"'
