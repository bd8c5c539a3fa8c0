#!/usr/bin/python3
"""Lower-casing and character counting of a 10 MB mixed-script UTF-8 text:
zest_unicode (unicode_bench) beside Python's str.lower() and len().

  compare_with_python.py [BUILD_DIR]

Python's len() of a str is a stored count, so the decode that builds the str
is timed too ("decode + len"), which is the work counting UTF-8 does.
"""
import json
import os
import random
import subprocess
import sys
import tempfile
import timeit

SIZE = 10 * 1024 * 1024

ALPHABETS = [
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ",
    "àáâãäåæçèéêëìíîïðñòóôõöøùúûüýþÿßÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÑÒÓÔÕÖØÙÚÛÜÝ",
    "αβγδεζηθικλμνξοπρστυφχψωΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ",
    "абвгдежзийклмнопрстуфхцчшщъыьэюяАБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЭЮЯ",
    "աբգդեզէըթժիլխծկհձղճմյնշոչպջռսվտրցւփքօֆԱԲԳԴԵԶԷԸԹԺԻԼԽԾԿՀՁՂՃՄՅՆՇՈՉՊՋՌՍՎՏՐՑՒՓՔՕՖ",
    "的一是不了人我在有他这为之大来以个中上们到说国和地也子时道出而要于就下得可你年生",
    "가나다라마바사아자차카타파하고노도로모보소오조초코토포호",
    "ابتثجحخدذرزسشصضطظعغفقكلمنهوي",
    "😀😃😄😁😆😅🤣😂🙂🙃",
]
WEIGHTS = [45, 10, 10, 10, 5, 8, 5, 5, 2]


def make_text():
    rng = random.Random(1)
    words = []
    size = 0
    while size < SIZE:
        alphabet = rng.choices(ALPHABETS, WEIGHTS)[0]
        word = "".join(rng.choice(alphabet) for _ in range(rng.randint(2, 10)))
        words.append(word)
        size += len(word.encode()) + 1
    return " ".join(words)


def best(fn, number=5):
    return min(timeit.repeat(fn, number=1, repeat=number)) * 1000


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    program = os.path.join(build, "bench", "bin", "unicode_bench")
    if not os.access(program, os.X_OK):
        sys.exit("compare_with_python.py: build %s first (cmake --build %s --target unicode_bench)"
                 % (program, build))
    text = make_text()
    data = text.encode()
    with tempfile.NamedTemporaryFile(suffix=".txt") as f:
        f.write(data)
        f.flush()
        out = subprocess.run([program, f.name, "--benchmark_format=json",
                              "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
                             check=True, capture_output=True, text=True).stdout
    results = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            results[b["run_name"]] = b["real_time"]
    ours_lower, ours_count = results["BM_Lower"], results["BM_Count"]
    py_lower = best(lambda: text.lower())
    py_len = best(lambda: len(text), 50)
    py_decode_len = best(lambda: len(data.decode()))
    print("text: %d bytes, %d characters" % (len(data), len(text)))
    print("%-28s %10s %10s %8s" % ("", "zest (ms)", "python", "ratio"))
    print("%-28s %10.2f %10.2f %8.2f" % ("lower-case", ours_lower, py_lower, ours_lower / py_lower))
    print("%-28s %10.2f %10.2f %8.2f" % ("count (decode + len)", ours_count, py_decode_len,
                                          ours_count / py_decode_len))
    print("%-28s %10.2f %10.4f %8s" % ("count (len of a str)", ours_count, py_len, "-"))


if __name__ == "__main__":
    main()
