#!/usr/bin/env bash
# Against one simulated device with a fake KVR-HT54--G behind its serial port, three runs of
# qv-camera, each with a camera object of its own:
#   1. an update right after construction sends the camera nothing (construction read it back);
#   2. a shutter of 1200 goes out as "sst 1200" once;
#   3. a fresh camera reads 1200 back from the camera.
#   check-readback.sh BIN_DIR ADDRESS
set -uo pipefail
BIN=${1:?bin folder}
ADDRESS=${2:?address}
CAMERA=KVR-HT54--G
LOG=$(mktemp "${TMPDIR:-/tmp}/qv-simdevice.XXXXXX")
OUT=$(mktemp "${TMPDIR:-/tmp}/qv-camera.XXXXXX")
DEVICE_PID=""
stop() {
  if [ -n "$DEVICE_PID" ]; then
    kill -TERM "$DEVICE_PID" 2>/dev/null
    wait "$DEVICE_PID" 2>/dev/null
  fi
  rm -f "$LOG" "$OUT"
}
trap stop EXIT

setpriv --pdeathsig TERM "$BIN/qv-simdevice" --address "$ADDRESS" --camera "$CAMERA" >"$LOG" 2>&1 &
DEVICE_PID=$!
for _ in $(seq 100); do
  grep -q "serving" "$LOG" && break
  kill -0 "$DEVICE_PID" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q "serving" "$LOG"; then
  echo "check-readback: the simulated device did not start:" >&2
  cat "$LOG" >&2
  exit 1
fi

FAILED=0
run() {
  setpriv --pdeathsig TERM "$BIN/qv-camera" --address "$ADDRESS" --camera "$CAMERA" "$@" >"$OUT" 2>&1
  local status=$?
  sed 's/^/  /' "$OUT"
  if [ $status -ne 0 ]; then
    echo "check-readback: qv-camera $* ended with status $status" >&2
    FAILED=1
  fi
}
expect() {
  local count
  count=$(grep -Ec -- "$2" "$OUT")
  if [ "$count" != "$1" ]; then
    echo "check-readback: $count lines match $2, expected $1" >&2
    FAILED=1
  fi
}

run --console --update
expect 1 '^update: 0$'
expect 0 '^console: .'
run --console --set "Shutter Enable=1" --set "Shutter Time=1200" --update
expect 1 '^update: 0$'
expect 1 'sst 1200\\r'
expect 1 '^console: s'
run --get "Shutter Time" --get "Shutter Enable"
expect 1 '^Shutter Time = 1200$'
expect 1 '^Shutter Enable = true$'
exit $FAILED
