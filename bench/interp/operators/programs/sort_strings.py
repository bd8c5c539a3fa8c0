# Sorting 200,000 strings in string order.
w = []
x = 7
for i in range(200000):
    x = (x * 1103 + 12345) % 1000003
    w.append("key" + str(x) + "z")
s = sorted(w)
print(s[0], s[100000], s[-1])
