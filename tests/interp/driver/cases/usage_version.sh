# -h and --help print the usage text, -v and --version the banner; both
# end the program with status 0 before any script is read.
zest -h; echo "status $?"
zest --help no-such-script | head -3
zest -wv no-such-script | head -2
zest --version | head -2
zest --versions 2>&1; echo "status $?"
