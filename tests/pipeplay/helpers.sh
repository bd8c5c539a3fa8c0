# Shared by the pipeplay cases: run a command, then show its standard output,
# its standard error without GLib's log lines (they carry a process id and a
# time) and its exit status.
run() {
  "$@" >out.txt 2>err.txt
  status=$?
  sed -e 's/after [0-9]* ns/after N ns/' out.txt
  grep -v -e '^\*\* (' -e '^$' err.txt | sed 's/^/stderr: /'
  echo "status $status"
}

# Starts a command in the background with its output in bg.txt; waits until
# a line matching $1 shows up (at most ten seconds).
start_and_wait_for() {
  pattern=$1
  shift
  "$@" >bg.txt 2>bgerr.txt &
  bg_pid=$!
  wait_for "$pattern"
}

wait_for() {
  for _ in $(seq 1 200); do
    grep -q -e "$1" bg.txt 2>/dev/null && return 0
    sleep 0.05
  done
  echo "timed out waiting for: $1"
  return 1
}

finish_bg() {
  wait "$bg_pid"
  status=$?
  sed -e 's/after [0-9]* ns/after N ns/' bg.txt
  echo "status $status"
}
