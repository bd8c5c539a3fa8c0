unmangle --bogus _Z3fooi
