#!/usr/bin/python3
"""Checks that the interpreter's sources hold no C++ object whose destructor
a non-local jump (siglongjmp) would skip, and no C++ exception use.

The interpreter leaves die, exit and eval through siglongjmp, which does not
run destructors; so its code uses plain structures, and cleanup that must
happen on unwinding goes on the save stack.  This check rejects the
standard library's owning types, smart pointers, streams, locks and
exception syntax in every .cc and .h file under the given folder.

usage: check_no_raii_in_interp.py INTERP_DIR
Prints each offending line as FILE:LINE: TEXT and exits 1 when any is found.
"""
import os
import re
import sys

FORBIDDEN = re.compile(
    r'\bstd::(string|wstring|u8string|vector|deque|list|forward_list|map|multimap|set|multiset|'
    r'unordered_map|unordered_set|unordered_multimap|unordered_multiset|unique_ptr|shared_ptr|'
    r'weak_ptr|function|basic_string|stringstream|ostringstream|istringstream|fstream|ifstream|'
    r'ofstream|lock_guard|unique_lock|scoped_lock|thread|optional|variant|any)\b'
    r'|\b(try|catch|throw)\b')


def strip_comments_and_strings(text):
    """Blanks out comments, string and character literals, keeping lines."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            i = n if j < 0 else j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append('\n' * text.count('\n', i, j))
            i = j
        elif c in '"\'':
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    bad = 0
    for folder, _, files in sorted(os.walk(root)):
        for name in sorted(files):
            if not name.endswith(('.cc', '.h')):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding='utf-8') as f:
                code = strip_comments_and_strings(f.read())
            for number, line in enumerate(code.split('\n'), 1):
                if FORBIDDEN.search(line):
                    print(f'{path}:{number}: {line.strip()}')
                    bad += 1
    if bad:
        print(f'{bad} line(s) use types with destructors or exceptions in interpreter code')
        sys.exit(1)


if __name__ == '__main__':
    main()
