# The tenth error ends the compilation.
for i in 1 2 3 4 5 6 7 8 9 10 11; do echo "1 +;"; done > bad.zs
zest bad.zs
