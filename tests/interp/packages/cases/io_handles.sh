# A lexical handle is flushed and closed when its variable goes out of
# scope.
zest -e '{ open my $fh, ">", "out.txt" or die; print $fh "x" } open IN, "<", "out.txt" or die; print "[", scalar(<IN>), "]\n"'
zest -e 'for my $part ("a", "b") { open my $fh, ">>", "log.txt" or die; print $fh $part } open IN, "<", "log.txt" or die; print "[", scalar(<IN>), "]\n"'
