# -a lists every variable once, for "/" or for the path given, with names
# in a 35-column field and no "undefined" words.
sysparam -a | wc -l
sysparam -a "$WORK" | wc -l
sysparam -a | grep -c undefined
sysparam -a | grep -E '^(PAGESIZE|CS_PATH) '
