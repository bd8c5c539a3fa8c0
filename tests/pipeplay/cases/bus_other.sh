. "$CASEDIR/../helpers.sh"
# The other messages the loop reacts to, one run each (lines of interest only;
# whether the pause for buffering is seen before it ends depends on timing).
for kind in latency missing-plugin request-playing clock-lost buffering; do
  echo "-- $kind"
  fmx-launch -f tonesrc num-buffers=5 ! passthru message-after=3 message-kind=$kind ! nullsink 2>&1 \
    | tr '\r' '\n' \
    | grep -v -e '^Setting pipeline' -e '^Pipeline is' -e '^New clock' -e '^Got EOS' -e '^Execution' -e '^Freeing' \
        -e '^Prerolled, waiting'
  echo "status $?"
done
