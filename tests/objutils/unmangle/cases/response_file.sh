printf -- "-p '_Z3fooi' _Z3bari\n" > args
unmangle @args _Z3bazi
