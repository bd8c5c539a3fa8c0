# Reading standard input, writing both standard outputs (standard output
# waits in its buffer, standard error does not), select, and a
# closed STDOUT that is not reported at exit.
cat > std.zs <<'ZS'
my $first = <STDIN>;
print "got ", $first;
print STDERR "to stderr\n";
print fileno(STDIN), fileno(STDOUT), fileno(STDERR), "\n";
my $old = select(STDERR);
print "selected\n";
select($old);
print "back to ", $old, "\n";
close(STDOUT);
print "lost\n";
ZS
printf 'line one\nline two\n' | zest std.zs 2>&1
echo "status $?"
