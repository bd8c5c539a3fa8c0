unmangle -h
echo "== status $?"
unmangle --version | head -1
