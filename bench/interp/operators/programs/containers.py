# Array and hash work: push, shift, counting words.
from collections import deque

queue = deque()
count = {}
for i in range(200000):
    queue.append(i)
    word = "w" + str(i % 1000)
    count[word] = count.get(word, 0) + 1
    if len(queue) > 100:
        queue.popleft()
print(len(queue), len(count), count["w7"])
