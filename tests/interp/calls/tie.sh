# tie, tied and untie over a scalar, a hash and an array: the class's
# constructor, FETCH/STORE through the tie object, keys through
# FIRSTKEY/NEXTKEY, UNTIE, and a class that does not exist.
zest "$CASEDIR/tie.zs"
