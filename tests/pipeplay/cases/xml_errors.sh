. "$CASEDIR/../helpers.sh"
fmx-launch -f -q -o saved.xml nullsrc num-buffers=1 ! nullsink 2>/dev/null
# Property arguments need "element.property=value" with the dot first.
for argument in noequals.x noequals .freq=1 a=b.c; do
  run pipeplay -f saved.xml nullsink0.silent=true "$argument"
done
run pipeplay -f missing.xml
printf 'not xml' >bad.xml
run pipeplay -f bad.xml
printf '<flowmix version="0.10"/>' >empty.xml
run pipeplay -f empty.xml
printf '<flowmix><element name="a" type="frobnicator"/></flowmix>' >unknown.xml
run pipeplay -f unknown.xml
printf '<?xml version="1.0"?>\n<!DOCTYPE flowmix [<!ENTITY e SYSTEM "file:///etc/passwd">]>\n<flowmix>&e;</flowmix>\n' >entity.xml
run pipeplay -f entity.xml
