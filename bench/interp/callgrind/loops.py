#!/usr/bin/python3
"""Counts the instructions zest spends per iteration of a few small loops,
under valgrind's callgrind, and compares them with the counts kept in
counts.txt.  Instruction counts repeat exactly on a busy machine, where
times do not, so they show what a change to the run loop or an op costs.

Each loop runs twice, at N and at 2N iterations; the difference divided by
N is the cost of one iteration, free of start-up and compilation.

The counts come from a release build without debug information, kept in
its own folder (valgrind cannot read every debug-information form the
compiler writes), configured and brought up to date here.

    loops.py                    report against counts.txt
    loops.py --update           rewrite counts.txt with this build's counts
"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
BUILD = os.path.join(ROOT, 'build-callgrind')
COUNTS = os.path.join(HERE, 'counts.txt')
N = 20000

# name -> program text; N is substituted for the iteration count.
LOOPS = {
    'while_increment': 'my $i = 0; while ($i < N) { $i++ }',
    'foreach_sum': 'my $s = 0; for my $i (1..N) { $s += $i }',
    'string_append': 'my $s = ""; for my $i (1..N) { $s .= "x" }',
    'sub_call': 'sub f { return $_[0] + 1 } my $x = 0; for (1..N) { $x = f($x) }',
    'hash_store': 'my %h; for my $i (1..N) { $h{$i} = $i }',
    'array_push_index': 'my @a; for my $i (1..N) { push @a, $i; $a[$i - 1] += 1 }',
}


def instructions(zest, text):
    with tempfile.NamedTemporaryFile(suffix='.out') as out:
        run = subprocess.run(['valgrind', '--tool=callgrind', f'--callgrind-out-file={out.name}',
                              zest, '-e', text], capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f'zest failed on {text!r}:\n{run.stderr}')
        found = re.search(r'Collected : (\d+)', run.stderr)
        if not found:
            sys.exit(f'no instruction count in callgrind output:\n{run.stderr}')
        return int(found.group(1))


def per_iteration(zest, text):
    once = instructions(zest, text.replace('N', str(N)))
    twice = instructions(zest, text.replace('N', str(2 * N)))
    return (twice - once) / N


def read_counts():
    counts = {}
    if os.path.exists(COUNTS):
        with open(COUNTS, encoding='utf-8') as f:
            for line in f:
                if line.strip() and not line.startswith('#'):
                    name, value = line.split()
                    counts[name] = float(value)
    return counts


def build_zest():
    if not os.path.exists(os.path.join(BUILD, 'build.ninja')):
        subprocess.run(['cmake', '-S', ROOT, '-B', BUILD, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release',
                        '-DZS_BENCH=OFF'], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(['cmake', '--build', BUILD, '--target', 'zest'], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(BUILD, 'bin', 'zest')


def main():
    zest = build_zest()
    kept = read_counts()
    measured = {name: per_iteration(zest, text) for name, text in LOOPS.items()}
    print(f'{"loop":<18} {"instr/iter":>10} {"kept":>8} {"ratio":>6}')
    for name, value in measured.items():
        old = kept.get(name)
        ratio = f'{value / old:6.2f}' if old else '     -'
        print(f'{name:<18} {value:10.1f} {old or 0:8.1f} {ratio}')
    if '--update' in sys.argv:
        with open(COUNTS, 'w', encoding='utf-8') as f:
            f.write('# Instructions per loop iteration, written by loops.py --update\n')
            for name, value in measured.items():
                f.write(f'{name} {value:.1f}\n')


if __name__ == '__main__':
    main()
