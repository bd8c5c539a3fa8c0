# -v alone, -V alone and --version all end with status 0.
knit -v; echo "status $?"
knit -V; echo "status $?"
knit --version; echo "status $?"
printf -- '-v' > args
knit @args; echo "status $?"
