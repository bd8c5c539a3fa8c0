knit --help
