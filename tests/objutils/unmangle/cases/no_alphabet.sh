# The "none" style demangles nothing and cannot split standard input.
echo _Z3fooi | unmangle -s none
