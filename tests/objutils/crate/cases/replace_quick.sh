# q appends without looking; r replaces in place and adds new members at
# the end or at the position; ru with an older file leaves the archive
# untouched.
. "$CASEDIR/../fixtures/objects.sh"
crate rc lib.a one.txt two.txt
crate qv lib.a one.txt
crate t lib.a
printf 'changed\n' > two.txt
crate rv lib.a two.txt three.txt
crate t lib.a
crate p lib.a two.txt
crate rb one.txt lib.a a-new.txt 2>&1
printf 'new\n' > new.txt
crate rvb one.txt lib.a new.txt
crate t lib.a
touch -d '2000-01-01' three.txt
touch -d '2001-01-01' lib.a
crate ru lib.a three.txt
date -u -r lib.a +%Y
touch -d 2030-01-01 three.txt
crate ruv lib.a three.txt
crate ruD lib.a three.txt
