# A wide character on a byte handle is written as UTF-8 with a warning;
# after binmode :utf8 the same print is silent.
cat > wide.zs <<'ZS'
print "\x{263A}\n";
binmode(STDOUT, ":utf8");
print "\x{263A}\n";
print "\xe9\n";
ZS
zest wide.zs | od -An -tx1
