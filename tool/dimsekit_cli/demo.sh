#!/usr/bin/env bash
# The dimsekit program's main job on this machine, on loopback only: receive
# into a temporary folder, a relay in front of it, an echo through the
# relay, a send of the sample folder through the relay (the toolkit's CT
# samples, and pydicom's compressed samples when installed, each in its own
# transfer syntax), a clean stop, a look into one received file, and the
# summary; then the archive: dimsekit archive receives the same samples,
# finds them at the STUDY and IMAGE levels, retrieves one study with a
# C-MOVE into a second receive named in its peers file, and after a stop
# rebuilds its index from the files (--reindex).
# Usage: tool/dimsekit_cli/demo.sh [build-directory]
set -u

build=$(cd "${1:-build}" && pwd) || { echo "demo: no build directory ${1:-build}" >&2; exit 1; }
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
dimsekit="$build/dimsekit"
[ -x "$dimsekit" ] || { echo "demo: $dimsekit not built" >&2; exit 1; }
pydicom_samples=/usr/lib/python3/dist-packages/pydicom/data/test_files
# One compressed sample of each kind pydicom ships, and a deflated one.
compressed=(JPEG-lossy.dcm JPEG2000.dcm MR_small_jpeg_ls_lossless.dcm MR_small_RLE.dcm SC_rgb_jpeg_dcmtk.dcm image_dfl.dcm)

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2> /dev/null \
    || echo $((20000 + RANDOM % 40000))
}

# True once something listens on port (LISTEN state in /proc/net/tcp), within about 10 s.
wait_for_port() {
  local hex
  hex=$(printf '%04X' "$1")
  for _ in $(seq 100); do
    if grep -q ":$hex [0-9A-F:]* 0A " /proc/net/tcp 2> /dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}

run() {
  echo "\$ $*"
  "$@"
}

work=$(mktemp -d)
receive_pid="" relay_pid="" archive_pid="" store_pid=""
stop() {  # stop PID: SIGTERM, which both end cleanly on, then wait
  [ -n "$1" ] && kill -0 "$1" 2> /dev/null && { kill "$1"; wait "$1" 2> /dev/null; return $?; }
  return 0
}
trap 'stop "$relay_pid"; stop "$receive_pid"; stop "$archive_pid"; stop "$store_pid"; rm -rf "$work"' EXIT
results=()

mkdir -p "$work/samples"
cp "$source_dir"/tests/data/ct_*.dcm "$work/samples/"
for name in "${compressed[@]}"; do
  [ -f "$pydicom_samples/$name" ] && cp "$pydicom_samples/$name" "$work/samples/"
done
echo "not an image" > "$work/samples/README.txt"  # passed over with a note

receive_port=$(free_port)
relay_port=$(free_port)
echo "== receive on 127.0.0.1:$receive_port into $work/received"
echo "\$ $dimsekit receive $receive_port -o $work/received &"
"$dimsekit" receive "$receive_port" -o "$work/received" > "$work/receive.out" 2> "$work/receive.err" &
receive_pid=$!
echo "== relay from 127.0.0.1:$relay_port to it"
echo "\$ $dimsekit relay $relay_port 127.0.0.1 $receive_port &"
"$dimsekit" relay "$relay_port" 127.0.0.1 "$receive_port" > "$work/relay.out" 2> "$work/relay.err" &
relay_pid=$!
if ! wait_for_port "$receive_port" || ! wait_for_port "$relay_port"; then
  echo "demo: receive or relay did not start listening" >&2
  cat "$work/receive.err" "$work/relay.err" >&2
  exit 1
fi

echo
echo "== echo through the relay"
run "$dimsekit" echo -c 3 127.0.0.1 "$relay_port"
echo_code=$?
[ "$echo_code" = 0 ] && results+=("echo OK") || results+=("echo FAILED (exit $echo_code)")

echo
echo "== send the sample folder through the relay, each file in its own transfer syntax"
echo "\$ $dimsekit send -aet DEMO 127.0.0.1 $relay_port $work/samples"
"$dimsekit" send -aet DEMO 127.0.0.1 "$relay_port" "$work/samples" > "$work/send.out"
send_code=$?
cat "$work/send.out"
[ "$send_code" = 0 ] && results+=("$(cat "$work/send.out")") || results+=("send FAILED (exit $send_code)")

echo
echo "== stop relay and receive (SIGTERM: a clean stop)"
stop "$relay_pid"
relay_code=$?
relay_pid=""
stop "$receive_pid"
receive_code=$?
receive_pid=""
[ "$relay_code" = 0 ] && [ "$receive_code" = 0 ] && results+=("clean stop") || results+=("stop FAILED (relay $relay_code, receive $receive_code)")
echo "-- what receive logged:"
cat "$work/receive.out" "$work/receive.err"
echo "-- what the relay forwarded:"
cat "$work/relay.err"

kept=$(ls "$work/received" 2> /dev/null | wc -l)
syntaxes=$(sed 's/.* bytes, //; s/, as .*//' "$work/receive.out" | sort -u | wc -l)
results+=("$kept files kept, in $syntaxes transfer syntaxes")

first=$(ls "$work/received" | head -n 1)
if [ -n "$first" ]; then
  echo
  echo "== a look into one received file"
  echo "\$ $dimsekit dump $work/received/$first | head -n 16"
  "$dimsekit" dump "$work/received/$first" | head -n 16
fi

echo
archive_port=$(free_port)
store_port=$(free_port)
echo "== archive on 127.0.0.1:$archive_port in $work/archive; its move destination STORE is a receive on $store_port"
echo "STORE 127.0.0.1 $store_port" > "$work/peers"
echo "\$ cat $work/peers"
cat "$work/peers"
echo "\$ $dimsekit archive $archive_port -o $work/archive --peers $work/peers &"
"$dimsekit" archive "$archive_port" -o "$work/archive" --peers "$work/peers" -v > "$work/archive.out" 2> "$work/archive.err" &
archive_pid=$!
echo "\$ $dimsekit receive $store_port -o $work/retrieved &"
"$dimsekit" receive "$store_port" -o "$work/retrieved" > "$work/store.out" 2> "$work/store.err" &
store_pid=$!
if ! wait_for_port "$archive_port" || ! wait_for_port "$store_port"; then
  echo "demo: archive or its destination did not start listening" >&2
  cat "$work/archive.err" "$work/store.err" >&2
  exit 1
fi

echo
echo "== receive: send the sample folder to the archive"
run "$dimsekit" send -q -aet DEMO 127.0.0.1 "$archive_port" "$work/samples"
archived_code=$?
archived=$(ls "$work/archive" | grep -vc '^index\.sqlite')
[ "$archived_code" = 0 ] && results+=("archived: $archived objects") || results+=("archive send FAILED (exit $archived_code)")

echo
echo "== find: every study, then the images of the CT sample's"
run "$dimsekit" find 127.0.0.1 "$archive_port" -L STUDY -k PatientName -k PatientID -k StudyDate -k ModalitiesInStudy \
  -k NumberOfStudyRelatedInstances -k StudyInstanceUID
find_code=$?
# The toolkit's CT sample's study: native data, which a move sends re-encoded
# as the destination accepts it (compressed data goes only as it came).
study=$("$dimsekit" find 127.0.0.1 "$archive_port" -L STUDY -k StudyInstanceUID -k PatientName=TEST^PATIENT 2> /dev/null \
  | sed -n 2p | awk '{print $1}')
run "$dimsekit" find 127.0.0.1 "$archive_port" -L IMAGE -k "StudyInstanceUID=$study" -k InstanceNumber -k SOPClassUID \
  -k SOPInstanceUID
[ "$find_code" = 0 ] && [ "$?" = 0 ] && results+=("find OK") || results+=("find FAILED")

echo
echo "== retrieve: move that study to STORE, then to a title the peers file does not list"
run "$dimsekit" move 127.0.0.1 "$archive_port" --dest STORE -L STUDY -k "StudyInstanceUID=$study"
move_code=$?
run "$dimsekit" move 127.0.0.1 "$archive_port" --dest NOWHERE -L STUDY -k "StudyInstanceUID=$study"
unknown_code=$?
retrieved=$(ls "$work/retrieved" 2> /dev/null | wc -l)
[ "$move_code" = 0 ] && [ "$unknown_code" = 1 ] && results+=("retrieved: $retrieved of the study") \
  || results+=("move FAILED (exit $move_code, unknown destination $unknown_code)")

echo
echo "== stop the archive, then rebuild its index from its files"
stop "$archive_pid"
archive_code=$?
archive_pid=""
stop "$store_pid"
store_pid=""
echo "-- what the archive logged:"
cat "$work/archive.err"
run "$dimsekit" archive --reindex "$work/archive"
reindex_code=$?
[ "$archive_code" = 0 ] && [ "$reindex_code" = 0 ] && results+=("archive stopped and reindexed") \
  || results+=("archive stop or reindex FAILED (exit $archive_code, $reindex_code)")

summary=$(IFS='|'; echo "${results[*]}")
echo
echo "demo: ${summary//|/; }"
case "$summary" in
  *FAILED*) exit 1 ;;
esac
exit 0
