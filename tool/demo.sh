#!/usr/bin/env bash
# The program's main job on this machine; see README.md.
set -u
build=${1:-build}
"$build/dicom"
echo "exit code: $?"
