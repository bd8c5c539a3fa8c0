# fc folds UTF-8 strings fully (German sharp s, Greek sigma, Turkish dotted
# I, Armenian ligatures) and byte strings in ASCII only.
zest -e 'use feature "fc"; print join(" ", map { sprintf "%vX", fc($_) } "Stra\x{DF}e\x{100}", "\x{3A3}\x{3C2}", "\x{130}", "\x{FB13}", "ABC"), "\n"'
zest -e 'use feature "fc"; my $u = "STRASSE\x{100}"; chop $u; print fc($u) eq fc("stra\x{DF}e\x{100}" =~ s/\x{100}//r) ? "same" : "differ", " ", fc("STRA\x{DF}E") eq "stra\x{DF}e" ? "bytes" : "folded", "\n"'
