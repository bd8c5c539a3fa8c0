# #line sets the line and file of what follows; POD and the text after __END__ are skipped.
printf '#line 200 "foo"\nprint __LINE__, __FILE__, "\\n";\n\n=pod\n\nprint "pod\\n";\n\n=cut\nprint "after pod\\n";\n__END__\nprint "end\\n";\n' > lines.zs
zest lines.zs
