# A UTF-8 byte-order mark is skipped; UTF-16 text is decoded.
printf '\357\273\277print "utf8\\n";\n' > bom.zs
zest bom.zs
printf '\377\376p\000r\000i\000n\000t\000 \0001\000;\000' > le.zs
zest le.zs; echo
