"""The subjects of the pattern benchmarks, shared by the C++ benchmark
(through the files this writes) and the Python baseline."""

import random


def pathological():
    return "ab " * 20000 + "!"


def large_text():
    rng = random.Random(7)
    words = ["the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "Holmes", "Watson", "street"]
    parts = []
    for i in range(1_500_000):
        parts.append(rng.choice(words))
        if i % 1000 == 999:
            parts.append("Sherlock")
    return " ".join(parts)


def log_lines():
    rng = random.Random(11)
    levels = ["INFO", "WARN", "DEBUG", "ERROR"]
    return [
        "2026-12-%02d %02d:%02d:%02d [%s] server%d: request %d took %dms"
        % (rng.randint(1, 28), rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59),
           rng.choice(levels), rng.randint(1, 99), rng.randint(1, 10**6), rng.randint(1, 999))
        for _ in range(100_000)
    ]


PATHOLOGICAL = r"^(\w+\s?)*$"
LITERAL = "Sherlock"
LOG_LINE = r"^(\d+)-(\d+)-(\d+) (\d+):(\d+):(\d+) \[(\w+)\] (\w+): request (\d+) took (\d+)ms$"
