# A full disk is reported, never a silent success.
unmangle _Z3fooi > /dev/full
