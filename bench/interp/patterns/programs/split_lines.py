# Splits large comma-separated lines and white-space separated ones.
import re

line = "".join("field%d," % i for i in range(1, 2001))
spaced = line.replace(",", "  ")
fields = 0
words = 0
for _ in range(50):
    f = re.split(r",", line)
    while f and f[-1] == "":
        f.pop()
    fields += len(f)
    words += len(spaced.split())
print(fields, words)
