. "$CASEDIR/../helpers.sh"
# -o into a place that cannot be written.
run fmx-launch -f -q -o no/such/dir/saved.xml nullsrc ! nullsink
