# join and reverse in list and scalar context.
zest -e 'warn join("-", 1, 2, 3), "|", join("-"), "|", join(", ", "a"), "\n"' 2>&1
zest -e 'warn scalar(reverse("abc")), " ", scalar(reverse("ab", "cd")), " ", reverse(1, 2, 3), "\n"' 2>&1
