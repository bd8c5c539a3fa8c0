. "$CASEDIR/../helpers.sh"
# Graphs are written only when FMX_DEBUG_DUMP_DOT_DIR names a directory: one
# per state change of the pipeline, and one for an error.
fmx-launch -f -q tonesrc num-buffers=1 ! nullsink
ls
mkdir dots
FMX_DEBUG_DUMP_DOT_DIR=dots fmx-launch -f -q tonesrc num-buffers=2 ! passthru error-after=2 ! nullsink 2>/dev/null
ls dots | sed 's/^[0-9.]*-//' | sort
grep -c -e '->' dots/*fmx-launch.error.dot
