# Versioned names: "@@" for a default version, "@" for a hidden one; cut
# at the first "@" without versions.
. "$CASEDIR/../objects.inc"
symls kinds.o | grep versioned
symls --without-symbol-versions kinds.o | grep versioned
symls --with-symbol-versions -P kinds.o | grep versioned
