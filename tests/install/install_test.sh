#!/usr/bin/env bash
# Installs the built toolkit into a temporary prefix, builds the examples
# against it with find_package and with pkg-config (they include
# <dimsekit/LAYER/NAME.h> and name dimsekit::...; own_names has global
# classes named as the toolkit's), and runs them against each other on
# loopback: the acceptor refuses a wrong calling title and
# keeps one image from the right one as a file in its folder.
#   install_test.sh BUILD_DIR SOURCE_DIR SAMPLE_FILE
# With INSTALLED_PREFIX set, the toolkit already installed there (the
# Debian package unpacked, for example) is checked instead of one that
# cmake --install puts in place; its library folder is wherever the
# static library lies (lib, or lib/<multiarch> under /usr).
set -euo pipefail
build=$1 source=$2 sample=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/dimsekit-install-XXXXXX")
acceptor_pid=
cleanup() {
  [ -n "$acceptor_pid" ] && kill "$acceptor_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ -n "${INSTALLED_PREFIX:-}" ]; then
  prefix=$INSTALLED_PREFIX
else
  prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" >/dev/null
fi
library=$(find "$prefix" -name libdimsekit.a | head -1)
[ -n "$library" ] || { echo "not installed: libdimsekit.a"; exit 1; }
libdir=$(dirname "$library")
libdir=${libdir#"$prefix/"}
for f in bin/dicom bin/dimsekit include/dimsekit/net/pdu_service.h \
         share/dimsekit/dd.txt share/dimsekit/dictionary.txt share/man/man1/dicom.1 share/man/man1/dimsekit.1 \
         "$libdir/cmake/dimsekit/dimsekitConfig.cmake" "$libdir/pkgconfig/dimsekit.pc"; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done

# The installed program finds its dictionary in the share folder when
# neither the working directory nor its own folder holds one.
(cd "$work" && "$prefix/bin/dicom" -v "$sample" | grep -q "PatientName") \
  || { echo "installed dicom did not find its dictionary"; exit 1; }
(cd "$work" && "$prefix/bin/dimsekit" dump "$sample" | grep -q "PatientName") \
  || { echo "installed dimsekit did not find its dictionary"; exit 1; }

cmake -S "$source/examples/installed" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" -j 4 >/dev/null
mkdir -p "$work/pc-build"
PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" make -s -f "$source/examples/installed/Makefile" -C "$work/pc-build" >/dev/null

# A program with its own global VR, UID and Buffer builds and runs beside
# the toolkit's, through either build.
for b in cmake-build pc-build; do
  [ "$("$work/$b/own_names")" = "UI 1.2.840.10008.3.1.1.1" ] || { echo "own_names ($b) failed"; exit 1; }
done

# The TLS example links OpenSSL through either build: its context reads the
# CA file at once and says why it cannot.
for b in cmake-build pc-build; do
  out=$("$work/$b/send_file_tls" "$sample" 127.0.0.1 1 "$work/no-ca.pem" 2>&1) \
    && { echo "send_file_tls ($b) went on without its CA"; exit 1; }
  [ "$out" = "cannot read $work/no-ca.pem: No such file or directory" ] || { echo "send_file_tls ($b): $out"; exit 1; }
done

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
"$work/cmake-build/title_acceptor" "$port" SENDER "$work/received" 2 >"$work/acceptor.out" 2>&1 &
acceptor_pid=$!
for _ in $(seq 1 200); do
  grep -q ":$(printf '%04X' "$port") 00000000:0000 0A" /proc/net/tcp && break
  sleep 0.02
done

if "$work/pc-build/send_file" "$sample" 127.0.0.1 "$port" INTRUDER >/dev/null 2>&1; then
  echo "a wrong calling title was let in"; exit 1
fi
sleep 0.2
"$work/cmake-build/send_file" "$sample" 127.0.0.1 "$port" SENDER || { echo "store failed"; exit 1; }
wait "$acceptor_pid"
acceptor_pid=
grep -q "kept 1 images" "$work/acceptor.out" || { cat "$work/acceptor.out"; exit 1; }
kept=$(ls "$work/received")
[ "$(echo "$kept" | wc -l)" = 1 ] || { echo "not one file kept: $kept"; exit 1; }
"$prefix/bin/dicom" -v "$work/received/$kept" | grep -q "SourceApplicationEntityTitle) \"SENDER\"" \
  || { echo "the kept file does not name its sender"; exit 1; }
echo "install test passed"
