#!/bin/sh
# qv-device-dialog --finder in a network namespace of its own, so that its search reaches none of the
# computer's networks: check-finder.sh PROGRAM [--list | --png FILE]. Ends with 77 (skipped) where no
# namespace can be made; with --png the file must be a drawn PNG image.
program=$1
shift
run=""
for prefix in "unshare --net" "unshare --net --map-root-user"; do
  if $prefix true 2>/dev/null; then
    run=$prefix
    break
  fi
done
if [ -z "$run" ]; then
  echo "no network namespace can be made here: skipped"
  exit 77
fi
if [ "$1" = "--png" ]; then
  rm -f "$2"
  $run "$program" --finder --png "$2" || exit 1
  size=$(wc -c < "$2") || exit 1
  header=$(head -c 8 "$2" | od -An -tx1 | tr -d ' \n')
  if [ "$header" != "89504e470d0a1a0a" ]; then
    echo "$2 is not a PNG file"
    exit 1
  fi
  if [ "$size" -lt 2000 ]; then
    echo "the image has only $size bytes: the dialog was not drawn"
    exit 1
  fi
  echo "drawn, $size bytes"
  exit 0
fi
exec $run "$program" --finder "$@"
