#!/usr/bin/env bash
# The dicom program's main job on this machine, on loopback only: start the
# combined store-and-echo server, run the echo client against it, send a
# sample file, dump a sample file (from /tmp, so the dictionary is found next
# to the program), stop the server and say what succeeded.
# Usage: tool/demo.sh [build-directory]
set -u

build=$(cd "${1:-build}" && pwd) || { echo "demo: no build directory ${1:-build}" >&2; exit 1; }
source_dir=$(cd "$(dirname "$0")/.." && pwd)
dicom="$build/dicom"
[ -x "$dicom" ] || { echo "demo: $dicom not built" >&2; exit 1; }

# A sample file: the project's own CT samples, else pydicom's CT sample.
sample=""
for candidate in "$source_dir"/tests/data/ct_implicit.dcm "$source_dir"/tests/data/ct_*.dcm /usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm; do
  if [ -f "$candidate" ]; then sample=$candidate; break; fi
done

free_port() {
  if command -v python3 > /dev/null; then
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
  else
    echo $((20000 + RANDOM % 40000))
  fi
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

port=$(free_port)
log=$(mktemp -d)
server_pid=""
stop_server() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2> /dev/null; then
    kill "$server_pid" 2> /dev/null
    wait "$server_pid" 2> /dev/null
  fi
  server_pid=""
}
trap 'stop_server; rm -rf "$log"' EXIT

echo "== combined store-and-echo server on 127.0.0.1:$port"
echo "\$ $dicom -sc $port &"
"$dicom" -sc "$port" > "$log/server.out" 2> "$log/server.err" &
server_pid=$!
results=()
if ! wait_for_port "$port"; then
  echo "demo: the server did not start listening on port $port" >&2
  exit 1
fi

echo
echo "== echo client (C-ECHO)"
run "$dicom" -l:DEMO -r:DICOM 127.0.0.1 "$port" > "$log/echo.out" 2> "$log/echo.err"
echo_code=$?
cat "$log/echo.out" "$log/echo.err"
if [ "$echo_code" = 1 ]; then results+=("echo OK"); else results+=("echo FAILED (exit $echo_code)"); fi

echo
if [ -n "$sample" ]; then
  echo "== send a file (C-STORE)"
  run "$dicom" -t "$sample" 127.0.0.1 "$port" 2> "$log/send.err"
  cat "$log/send.err"
  if [ ! -s "$log/send.err" ]; then results+=("store OK"); else results+=("store FAILED"); fi

  echo
  echo "== dump the file, run from /tmp (the dictionary is found next to the program)"
  echo "\$ cd /tmp && $dicom -v $sample"
  (cd /tmp && "$dicom" -v "$sample") > "$log/view.out" 2> "$log/view.err"
  view_code=$?
  head -n 24 "$log/view.out"
  echo "... ($(wc -l < "$log/view.out") lines)"
  cat "$log/view.err"
  keyword_line=$(grep -a -m 1 'PatientName' "$log/view.out")
  if [ "$view_code" = 0 ] && [ -n "$keyword_line" ]; then
    echo "keyword from the dictionary: $keyword_line"
    results+=("view OK (dictionary found from /tmp)")
  else
    results+=("view FAILED")
  fi
else
  echo "== no sample file found: store and view skipped"
  results+=("store skipped" "view skipped")
fi

echo
echo "== stop the server (PID $server_pid)"
stop_server
results+=("server stopped")

summary=$(IFS=', '; echo "${results[*]}")
echo
echo "demo: ${summary//,/, }"
case "$summary" in
  *FAILED*) exit 1 ;;
esac
exit 0
