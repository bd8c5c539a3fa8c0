# Sorting a million numbers with a numeric comparison.
n = []
x = 1
for i in range(1000000):
    x = (x * 1103 + 12345) % 1000003
    n.append(x)
s = sorted(n)
print(s[0], s[500000], s[-1])
