# Quotes with their delimiters, and two here-documents on one line with
# quoted and bare terminators.
cat > q.zs <<'PROGRAM'
print q(a(b)c), q{x}, q[y], q<z>, q!w!, qq{-}, "\n";
print <<'ONE', <<TWO;
first $not_interpolated
ONE
second
TWO
print "end\n";
PROGRAM
zest q.zs
