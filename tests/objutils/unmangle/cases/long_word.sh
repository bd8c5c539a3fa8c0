# A run longer than 32766 characters is cut there; the character that cut
# it is copied and a new word starts after it.
python3 -c '
import sys
sys.stdout.write("_Z3fooi " + "a" * 32766 + "b_Z3bari\n")' | unmangle | python3 -c '
import sys
text = sys.stdin.read()
print(text == "foo(int) " + "a" * 32766 + "b" + "bar(int)\n")'
