# A program from a file.
printf 'print "hello, world\\n";\n' > hello.zs
zest hello.zs
