# Counts a literal word in a large text, and the lines holding another.
import re

parts = []
for i in range(1, 200001):
    parts.append("line %d of the text holds some words" % i + (" and a needle" if i % 97 == 0 else "") + "\n")
text = "".join(parts)
count = len(re.findall(r"needle", text))
lines = 0
for i in range(3):
    if re.search(r"haystack", text):
        lines += 1
print(count, lines)
