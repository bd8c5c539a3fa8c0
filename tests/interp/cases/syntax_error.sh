# A syntax error names the file, the line and the text near it.
printf 'print 1;\nprint 2 +;\n' > bad.zs
zest bad.zs
