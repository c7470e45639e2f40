# What the checks of a program that takes a stream of images share (check-interrupted,
# check-no-images), sourced by them: a work folder and the processes to end whatever happens, the
# start of a simulated device, and the bounded waits for a line, for images and for a program's end.
# The sourcing script sets CHECK (its name, for the messages) first.

WORK=$(mktemp -d "${TMPDIR:-/tmp}/$CHECK.XXXXXX")
# The processes still running that the check started: ended at its exit.
PIDS=()
cleanup() {
  for pid in ${PIDS[@]+"${PIDS[@]}"}; do
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

# The process $1 ended and was waited for: no longer ended at exit.
forget_pid() {
  local kept=() pid
  for pid in ${PIDS[@]+"${PIDS[@]}"}; do
    [ "$pid" = "$1" ] || kept+=("$pid")
  done
  PIDS=(${kept[@]+"${kept[@]}"})
}

# Says $1 and the files named after it on stderr, and ends the check with 1.
fail() {
  echo "$CHECK: $1" >&2
  shift
  local file
  for file in "$@"; do
    echo "--- $(basename "$file"):" >&2
    cat "$file" >&2
  done
  exit 1
}

# Waits at most $2 seconds for a line matching the extended regex $3 in the file $1. The bound is the
# clock's: on a loaded machine a hundred looks take far longer than a hundred tenths of a second.
wait_for_line() {
  local end=$(($(date +%s%N) + $2 * 1000000000))
  until grep -Eq "$3" "$1"; do
    [ "$(date +%s%N)" -ge "$end" ] && return 1
    sleep 0.1
  done
}

# The line that says images flow in the output of the program $1: a line a second with images in it,
# or a single grab's frame line.
images_flow() { echo "^$1: +1 s +[1-9][0-9]* (frames|good)|^frame 0: [0-9]+ bytes"; }

# A simulated device on the address $2 from the programs folder $1 (further options after them),
# serving; DEVICE_PID is its process, its output $WORK/device. The file is emptied here, not by the
# child's redirection: a child not yet run on a loaded machine would leave an earlier device's "serving"
# there for the wait below. Every device appends, so an earlier one still running writes after it.
start_device() {
  local bin=$1 address=$2
  shift 2
  : >"$WORK/device"
  setpriv --pdeathsig KILL "$bin/qv-simdevice" --address "$address" "$@" >>"$WORK/device" 2>&1 &
  DEVICE_PID=$!
  PIDS+=("$DEVICE_PID")
  wait_for_line "$WORK/device" 10 serving || fail "the simulated device did not start" "$WORK/device"
}

# Waits at most $2 tenths of a second (the clock's) for the process $1 to end; false when it still runs.
wait_for_end() {
  local end=$(($(date +%s%N) + $2 * 100000000))
  while kill -0 "$1" 2>/dev/null; do
    [ "$(date +%s%N)" -ge "$end" ] && return 1
    sleep 0.1
  done
}

# The status of the ended process $1, in STATUS.
status_of() {
  wait "$1"
  STATUS=$?
  forget_pid "$1"
}
