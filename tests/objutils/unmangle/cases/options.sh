# Each option on the same names.
names='_Z3fooi _ZNK1A1fIiEEvT_ __Z3fooi PKc'
for opts in -p -_ '-_ -n' -t -i '-p -t' -r '-r -R' '-s gnu-v3' '--no-params --types' --strip-underscore; do
  echo "== $opts"
  unmangle $opts $names
done
echo "== rust"
unmangle -s rust _ZN4core3fmt5write17h0123456789abcdefE _Z3fooi
unmangle -s gnu-v3 _ZN4core3fmt5write17h0123456789abcdefE
unmangle --format=auto _ZN4core3fmt5write17h0123456789abcdefE
echo "== none"
unmangle -s none _Z3fooi
