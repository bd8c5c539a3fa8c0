# On a terminal the script prompts with "CRATE >" and errors do not end it.
. "$CASEDIR/../fixtures/objects.sh"
crate rcD lib.a one.txt
/usr/bin/python3 - <<'END'
import os, pty, subprocess
master, slave = pty.openpty()
proc = subprocess.Popen(["crate", "-M"], stdin=slave, stdout=slave, stderr=slave)
os.close(slave)
os.write(master, b"BOGUS\nOPEN missing.a\nOPEN lib.a\nLIST\nEND\n")
out = b""
while True:
    try:
        chunk = os.read(master, 4096)
    except OSError:
        break
    if not chunk:
        break
    out += chunk
print("status", proc.wait())
text = out.decode().replace("\r\n", "\n")
# The terminal echoes the input; keep what crate wrote.
for line in text.split("\n"):
    if line.startswith("CRATE >") or "crate:" in line or "Syntax" in line or "archive is" in line or line.endswith("one.txt"):
        print(line.replace("CRATE >BOGUS", "CRATE >").replace("CRATE >OPEN missing.a", "CRATE >")
              .replace("CRATE >OPEN lib.a", "CRATE >").replace("CRATE >LIST", "CRATE >").replace("CRATE >END", "CRATE >"))
END
