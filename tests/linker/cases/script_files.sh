# Scripts named on the command line are read at once.
printf 'SECTIONS {\n  x=1;\n}\n' > bad.ld
knit -T bad.ld a.o 2>&1; echo "status $?"
printf 'x = 1;\n' > good.ld
knit -T good.ld -T good.ld 2>&1; echo "status $?"
knit -T missing.ld 2>&1; echo "status $?"
printf 'FROB 1\n' > bad.mri
knit -c bad.mri 2>&1; echo "status $?"
printf 'V1 { global: a; local *; };\n' > bad.ver
knit --version-script bad.ver 2>&1; echo "status $?"
printf 'x = 1;\fy = 2;\n' > ff.ld
knit -T ff.ld -v 2>&1; echo "status $?"
