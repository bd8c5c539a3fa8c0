# Nested data: a list of records, summed by field.
records = []
for i in range(100000):
    records.append({"id": i, "tags": [i % 3, i % 5], "score": i * 2})
total = 0
for r in records:
    total += r["score"] + r["tags"][1]
print(total)
