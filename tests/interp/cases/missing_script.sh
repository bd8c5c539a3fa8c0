zest hello.zs
