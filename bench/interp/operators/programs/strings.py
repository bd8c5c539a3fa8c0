# String building: appending, repetition, comparison.
parts = []
matches = 0
for i in range(300000):
    parts.append("item" + str(i) + ",")
    if "k" + str(i) < "k5":
        matches += 1
text = "".join(parts)
line = "-" * 80
print(len(text), matches, len(line))
