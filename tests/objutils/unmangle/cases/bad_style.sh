unmangle -s klingon _Z3fooi
