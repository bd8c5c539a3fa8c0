# use and no load a module at compile time and call its import or
# unimport; `use Module ()` calls nothing; require loads at run time;
# do FILE runs a file and gives its value; use VERSION checks the version
# and selects the features of that version.
mkdir -p Mod
cat > Mod/Tell.zm <<'END'
package Mod::Tell;
print "loading\n";
sub import { shift; print "import(@_)\n" }
sub unimport { shift; print "unimport(@_)\n" }
sub hi { "hi" }
1;
END
printf 'print "in do\\n"; 6 * 7;\n' > part.zs
zest -I. -e 'print "run\n"; use Mod::Tell qw(a b); no Mod::Tell "c"; use Mod::Tell (); use Mod::Tell; print Mod::Tell::hi(), "\n"'
zest -I. -e 'print "first\n"; require Mod::Tell; print Mod::Tell->hi, "\n"; require "Mod/Tell.zm"; print "once\n"'
zest -e 'do "./part.zs"; print "after\n"'
zest -e 'use 5.010; say "say"; state $n = 1; print "$n\n"'
zest -e 'use v5.10; say "v-string"'
zest -e 'use 5.008; print "old\n"'
zest -e 'use 7;'
