. "$CASEDIR/../helpers.sh"
# XML mode needs a file; option errors and --version.
run pipeplay -f
run fmx-launch --bogus
run fmx-launch --version
run fmx-launch -f
