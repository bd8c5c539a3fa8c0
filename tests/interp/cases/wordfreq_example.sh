# The word-frequency example over a file and over standard input.
printf 'the cat and the dog\nThe end, the END.\n0\n' > words.txt
zest "$CASEDIR/../../../examples/wordfreq.zs" words.txt
printf 'b a b\n' | zest "$CASEDIR/../../../examples/wordfreq.zs"
