# Integer arithmetic in a counting loop.
total = 0
i = 0
while i < 3000000:
    total += (i * 3 + 7) % 11 - (i >> 2)
    i += 1
print(total)
