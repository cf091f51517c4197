#!/usr/bin/env bash
# Builds the Debian package of a build tree with CPack, checks its control
# fields (name, version, architecture, and a Depends field that names the
# package of every shared library the programs need), unpacks it with
# dpkg -x into a temporary root (no root rights, nothing installed on the
# system) and runs what it holds: dimsekit --version, dimsekit receive
# keeping an image that DCMTK's storescu sends (the kept data set equal to
# the sent one, element for element), then install_test.sh on the unpacked
# /usr (dictionaries, manual pages, the examples built through find_package
# and pkg-config and run against each other).
#   package_test.sh BUILD_DIR SOURCE_DIR SAMPLE_FILE
set -euo pipefail
build=$(readlink -f "$1") source=$(readlink -f "$2") sample=$(readlink -f "$3")
work=$(mktemp -d "${TMPDIR:-/tmp}/dimsekit-package-XXXXXX")
receiver_pid=
cleanup() {
  [ -n "$receiver_pid" ] && kill "$receiver_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "$*"; exit 1; }

cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; fail "cpack failed"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
arch=$(dpkg --print-architecture)
deb=$work/out/dimsekit_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $deb: $(ls "$work/out")"
[ "$(dpkg-deb -f "$deb" Package)" = dimsekit ] || fail "Package: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version: $(dpkg-deb -f "$deb" Version)"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "Architecture: $(dpkg-deb -f "$deb" Architecture)"
depends=$(dpkg-deb -f "$deb" Depends)

dpkg -x "$deb" "$work/root"
prefix=$work/root/usr

# Every shared library the programs load comes from a package that Depends names.
for program in "$prefix/bin/dimsekit" "$prefix/bin/dicom"; do
  for library in $(ldd "$program" | sed -n 's/.*=> \(\/[^ ]*\) .*/\1/p; s/^[[:space:]]*\(\/[^ ]*\) .*/\1/p'); do
    owner=$(dpkg -S "$library" 2>/dev/null || dpkg -S "/usr$library" 2>/dev/null || dpkg -S "$(readlink -f "$library")" 2>/dev/null) \
      || fail "no Debian package owns $library, which $(basename "$program") needs"
    owner=${owner%%:*}
    echo ", $depends" | grep -q ", $owner\( \|,\|$\)" \
      || fail "$(basename "$program") needs $library of $owner, which Depends does not name: $depends"
  done
done

[ "$("$prefix/bin/dimsekit" --version)" = "dimsekit $version" ] || fail "--version: $("$prefix/bin/dimsekit" --version)"

# storescu into the packaged receive; run from the work folder, so the
# dictionary can only come from the package.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
(cd "$work" && exec "$prefix/bin/dimsekit" receive "$port" -o "$work/received" --associations 1) \
  >"$work/receive.out" 2>&1 &
receiver_pid=$!
for _ in $(seq 1 250); do
  grep -q ":$(printf '%04X' "$port") 00000000:0000 0A" /proc/net/tcp && break
  sleep 0.02
done
storescu -aec ANY-SCP 127.0.0.1 "$port" "$sample" >"$work/storescu.out" 2>&1 \
  || { cat "$work/storescu.out" "$work/receive.out"; fail "storescu into the packaged receive failed"; }
wait "$receiver_pid" || { cat "$work/receive.out"; fail "receive ended with $?"; }
receiver_pid=
kept=$(ls "$work/received")
[ "$(echo "$kept" | wc -l)" = 1 ] || fail "not one file kept: $kept"
elements() { (cd "$work" && "$prefix/bin/dimsekit" dump "$1") | grep -v '^#\|^(0002,'; }
diff <(elements "$sample") <(elements "$work/received/$kept") >"$work/diff" \
  || { cat "$work/diff"; fail "the kept data set differs from the one sent"; }

INSTALLED_PREFIX=$prefix "$source/tests/install/install_test.sh" "$build" "$source" "$sample" >/dev/null \
  || fail "the unpacked package failed the install test"
echo "package test passed: $(basename "$deb")"
