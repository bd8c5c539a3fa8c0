# A program on standard input.
zest
