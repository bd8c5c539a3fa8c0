# Global substitutions over a large text: a literal, and words with captures.
import re

text = "".join("alpha beta gamma %d\n" % i for i in range(1, 100001))
text, n = re.subn(r"beta", "BETA", text)
text, m = re.subn(r"(\d+)", r"<\1>", text)
print(n, m, len(text))
