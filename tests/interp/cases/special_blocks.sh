# BEGIN runs while compiling; CHECK after, INIT before the program, END
# blocks last in reverse order; -c runs BEGIN and CHECK only.
cat > blocks.zs <<'PROGRAM'
print "run\n";
BEGIN { print "begin\n" }
END { print "end1\n" }
END { print "end2\n" }
INIT { print "init\n" }
CHECK { print "check\n" }
PROGRAM
zest blocks.zs
zest -c blocks.zs 2>check.err; cat check.err
zest -e 'END { print "end\n" } exit 3'; echo "status $?"
