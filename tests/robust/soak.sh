#!/usr/bin/env bash
# make soak: the load runs that are too slow for CI. The dicom servers run
# under valgrind (memcheck) while 100 associations (50 echoes, 50 C-STOREs)
# are made to `dicom -sc` (100 stores to `dicom -ss`,
# 100 echoes to `dicom -se`); the run fails when
# valgrind finds an error or any memory definitely or indirectly lost
# (the store server -ss releases data sets on threads of its own).
# Then the soak tests of the suite (5000 echoes, 2000 stores) run again, and
# the concurrent soak (20,000 stores over 2,000 associations, 16 at a time,
# into dicom -sc, and into dicom -sc -d: keeping every one: descriptors and
# resident memory flat), and the same 20,000 stores into dimsekit receive,
# its descriptors and memory sampled every 1,000 stores.
# Usage: tests/robust/soak.sh <build directory>
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
source="$(cd "$(dirname "$0")/../.." && pwd)"
command -v valgrind >/dev/null || { export DEBIAN_FRONTEND=noninteractive; apt-get update -qq && apt-get install -y -qq valgrind; }
cmake --build "$build" --target dicom tool_tests -j "$(nproc)"
work="$(mktemp -d /tmp/dimsekit-soak-XXXXXX)"
status=0
for mode in -sc -ss -se; do
  case "$mode" in
    -se) clients='RobustSoak.DISABLED_HundredEchoesToAGivenServer' ;;
    -ss) clients='RobustSoak.DISABLED_HundredStoresToAGivenServer' ;;
    *) clients='RobustSoak.DISABLED_HundredEchoesAndStoresToAGivenServer' ;;
  esac
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  log="$work/valgrind$mode.log"
  (cd "$build" && exec valgrind --leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
     --error-exitcode=99 --log-file="$log" ./dicom "$mode" "$port" > "$work/server$mode.out" 2>&1) &
  server=$!
  DIMSEKIT_SOAK_PORT=$port "$build/tests/tool_tests" --gtest_also_run_disabled_tests \
    --gtest_filter="$clients" > "$work/client$mode.log" 2>&1 || {
      echo "soak clients against dicom $mode failed:"; grep -A6 Failure "$work/client$mode.log" | head -40; status=1; }
  kill -TERM "$server"
  wait "$server" || true
  echo "== valgrind, dicom $mode, 100 associations:"
  grep -E 'ERROR SUMMARY|definitely lost|indirectly lost|possibly lost|still reachable|All heap blocks' "$log" || true
  if ! grep -q 'ERROR SUMMARY: 0 errors' "$log"; then status=1; fi
  if grep -E 'definitely lost: [1-9]|indirectly lost: [1-9]' "$log"; then status=1; fi
done
"$build/tests/tool_tests" --gtest_filter='RobustSoak.*' | grep -E '^SOAK|OK|FAILED' || status=1
# The concurrent soak: 20,000 stores over 2,000 associations, 16 at a time.
cmake --build "$build" --target stayup_tests -j "$(nproc)"
"$build/tests/stayup_tests" --gtest_also_run_disabled_tests --gtest_filter='StayUpSoak.*' | grep -E '^SOAK|OK|FAILED' || status=1
DIMSEKIT_SOAK_FOLDER="$work/kept" "$build/tests/stayup_tests" --gtest_also_run_disabled_tests \
  --gtest_filter='StayUpSoak.*' | grep -E '^SOAK|OK|FAILED' || status=1
# dimsekit receive: 20,000 stores over 2,000 associations, 16 at a time,
# each kept as a file; descriptors and resident memory sampled every 1,000.
"$build/tests/stayup_tests" --gtest_also_run_disabled_tests \
  --gtest_filter='DimsekitSoak.*' | grep -E '^SOAK|OK|FAILED' || status=1
rm -rf "$work"
exit $status
