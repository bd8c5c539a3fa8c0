# Parses 100k log lines with captures and tallies status codes and bytes.
import re

methods = ["GET", "POST", "PUT"]
pattern = re.compile(r'^(\S+) \S+ \S+ \[([^\]]+)\] "(\w+) (\S+) [^"]*" (\d{3}) (\d+)$')
status = {}
total = 0
for i in range(1, 100001):
    line = ("10.0." + str(i % 256) + "." + str(i % 13) + " - - [17/Dec/2026:04:" + str(i % 60) + ":00] \""
            + methods[i % 3] + " /path/" + str(i % 1000) + " HTTP/1.1\" " + str(200 + (i % 5) * 100) + " " + str(i * 7 % 5000))
    m = pattern.match(line)
    if m:
        status[m.group(5)] = status.get(m.group(5), 0) + 1
        total += int(m.group(6))
for code in sorted(status):
    print(code, status[code])
print(total)
