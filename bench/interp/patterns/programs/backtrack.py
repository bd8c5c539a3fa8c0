# A nested quantifier that fails on a long subject.  Python's engine has no
# cache, so its twin is the same question asked without the nesting.
import re

subject = "ab " * 20000 + "!"
print("match" if re.match(r"^[\w\s]*$", subject) else "no match")
