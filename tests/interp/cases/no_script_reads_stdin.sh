zest
