# A compile error names the line of the statement it is found in, also
# when the lexer has read further (the end of -e text, a block's end).
zest -e 'my $x; keys $x'
printf 'my %%h = (\n  a => 1,\n);\nsub f {\n  my $y;\n\n  keys $y;\n}\n' > lines.zs
zest lines.zs
printf 'if (1) {\n  1 = 2;\n}\n' > block.zs
zest block.zs
