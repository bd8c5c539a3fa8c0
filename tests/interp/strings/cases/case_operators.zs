# Case changes: byte strings change only ASCII letters; strings with
# characters above 0xFF get the full Unicode mappings.
warn uc("hello, World"), "\n";
warn lc("Hello, World"), "\n";
warn ucfirst("hello"), " ", lcfirst("HELLO"), "\n";
warn uc("stra\x{DF}e"), "|", ucfirst("\x{DF}"), "|", lc("\x{C0}"), "\n";
warn uc("stra\x{DF}e\x{100}"), "\n";
warn ucfirst("\x{1C6}emal"), "\n";
warn uc("\x{FB13}"), "\n";
warn lc("\x{3A3}\x{391}\x{3A3}"), "\n";
warn uc(lc("\x{130}")), "\n";
warn uc("\x{AC00}"), "\n";
warn lcfirst(uc("mixed case")), "|", uc(""), "|\n";
