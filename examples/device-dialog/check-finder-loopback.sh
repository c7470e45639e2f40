#!/bin/sh
# The device finder on loopback, as the docs tell a loopback user: in a network namespace of its own with
# only its loopback interface up, a simulated device that serves the whole interface (--interface lo,
# 127.0.0.1) is listed, and one bound to a single loopback address (as make run's) is not, since the
# finder's query is a broadcast. Ends with 77 (skipped) where no namespace can be made.
#   check-finder-loopback.sh FINDER SIMDEVICE ADDRESS
finder=$1
simdevice=$2
address=$3
if [ "${4:-}" != "--inside" ]; then
  for prefix in "unshare --net" "unshare --net --map-root-user"; do
    if $prefix true 2>/dev/null; then
      exec $prefix "$0" "$finder" "$simdevice" "$address" --inside
    fi
  done
  echo "no network namespace can be made here: skipped"
  exit 77
fi

ip link set lo up || exit 1
log=$(mktemp "${TMPDIR:-/tmp}/qv-finder.XXXXXX")
pid=""
trap 'kill $pid 2>/dev/null; wait 2>/dev/null; rm -f "$log" "$log".device' EXIT
# One device at a time (the whole interface takes the ports of every address): started, waited for
# (bounded), searched for by the finder, stopped.
search() {
  "$simdevice" "$@" >"$log.device" 2>&1 &
  pid=$!
  for _ in $(seq 600); do
    grep -q serving "$log.device" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q serving "$log.device"; then
    echo "qv-simdevice $* did not start within 60 s:"
    cat "$log.device"
    exit 1
  fi
  "$finder" --finder --list >"$log" 2>&1
  echo "qv-simdevice $*:"
  cat "$log"
  kill "$pid"
  wait "$pid"
  pid=""
}
search --address "$address" --mac 02:00:00:00:00:01
if grep -q "02-00-00-00-00-01\|$address" "$log"; then
  echo "the device bound to $address alone is listed: the docs say that the finder does not find it"
  exit 1
fi
search --interface lo --mac 02:00:00:00:00:02
if ! grep -q "^Device (02-00-00-00-00-02) with IP address \[127.0.0.1\]" "$log"; then
  echo "the device that serves the whole loopback interface is not listed"
  exit 1
fi
echo "listed: the device on the whole loopback interface; not listed: the one bound to $address"
