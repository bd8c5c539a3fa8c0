# Addresses from standard input are answered one at a time: each answer
# arrives before the next address is written.
printf 'int main(void) { return 0; }\nvoid _start(void) { main(); }\n' > p.c
clang -nostdlib -static -fuse-ld=lld -Wl,-e,_start p.c -o p
/usr/bin/python3 - <<'PY'
import os, select, subprocess
child = subprocess.Popen(["srcmap", "-e", "p", "-a"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
for address in [b"0x10", b"0x20"]:
    child.stdin.write(address + b"\n")
    answer = b""
    while answer.count(b"\n") < 2:
        ready, _, _ = select.select([child.stdout], [], [], 20)
        if not ready:
            answer += b"no answer before the next address\n"
            break
        answer += os.read(child.stdout.fileno(), 4096)
    print(answer.decode(), end="")
child.stdin.close()
print("status", child.wait())
PY
