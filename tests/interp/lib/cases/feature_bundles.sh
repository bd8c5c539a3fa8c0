# feature: single features, version bundles, and unknown names.
zest -e 'use feature "say"; say "say enabled";'
zest -e 'use feature ":5.10"; say "bundle 5.10";'
zest -e 'use feature ":5.24.4"; say "bundle of 5.24.4";'
zest -e 'use feature "say"; BEGIN { printf("custom bundle: %#x\n", $^H & 0x1c000000) }'
zest -e 'use feature "nonesuch";' 2>&1; echo "status $?"
zest -e 'use feature ":5.99";' 2>&1; echo "status $?"
zest -e 'use feature;' 2>&1; echo "status $?"
