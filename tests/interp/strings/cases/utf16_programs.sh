# Program files saved as UTF-16 with a byte-order mark, in both byte orders.
python3 -c 'import sys; sys.stdout.buffer.write(b"\xff\xfe" + "print \"le \\x{263A}\", length(\"\\x{263A}\"), \"\\n\";\n".encode("utf-16-le"))' > le.zs
python3 -c 'import sys; sys.stdout.buffer.write(b"\xfe\xff" + "print \"be \", 1 + 2, \"\\n\";\n".encode("utf-16-be"))' > be.zs
zest le.zs 2>&1
zest be.zs 2>&1
