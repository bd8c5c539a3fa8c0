# The shipped modules are found through @INC from the built program,
# wherever it is run from.
zest -e '
for $module (qw(strict warnings utf8 integer bytes feature lib constant parent base vars Exporter Carp overload Config)) {
  $found = 0;
  for $dir (@INC) { if (open(F, "<", "$dir/$module.zm")) { $found = 1; close(F); last } }
  print "$module: ", ($found ? "found" : "missing"), "\n";
}'
