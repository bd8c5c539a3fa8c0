# 2100 nested pointers: past the default limit, within the raised one.
name=$(python3 -c 'print("_Z1f" + "P" * 2100 + "i")')
unmangle "$name" | cut -c1-12
unmangle -r "$name" | cut -c1-12
unmangle -r -R "$name" | cut -c1-12
