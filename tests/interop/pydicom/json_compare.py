#!/usr/bin/env python3
"""Compares `dimsekit dump --json` with pydicom's DICOM JSON of the same files.

Usage: json_compare.py DIMSEKIT FILE...

For each file, both JSON objects are read and compared member by member
after the normalisations below; a line per file that differs names the
first differing path and both values. The last line is "N of M differ".

Normalisations (both sides):
- group lengths are dropped (pydicom writes some, JSON carries none);
- an empty sequence is the same with "Value": [] (pydicom) or without Value;
- texts are compared without leading and trailing spaces (pydicom keeps a
  space before a backslash inside a multi-valued text);
- a float equal to an integer is that integer.
Big endian files: pydicom's InlineBinary keeps the file's byte order; the
toolkit's holds the values in little endian, as the JSON model has them, so
pydicom's OW pixel data are swapped before they are compared.
"""

import base64
import json
import subprocess
import sys

import pydicom


def normalise(node):
    if isinstance(node, dict):
        if node.get("vr") == "SQ" and node.get("Value") == []:
            node = {"vr": "SQ"}
        return {k: normalise(v) for k, v in node.items() if not (len(k) == 8 and k.endswith("0000"))}
    if isinstance(node, list):
        return [normalise(v) for v in node]
    if isinstance(node, str):
        return node.strip(" ")
    if isinstance(node, float) and node == int(node):
        return int(node)
    return node


def first_difference(ours, theirs, path=""):
    if isinstance(ours, dict) and isinstance(theirs, dict):
        for key in sorted(set(ours) | set(theirs)):
            if ours.get(key) != theirs.get(key):
                return first_difference(ours.get(key), theirs.get(key), path + "/" + key)
    if isinstance(ours, list) and isinstance(theirs, list) and len(ours) == len(theirs):
        for i, (a, b) in enumerate(zip(ours, theirs)):
            if a != b:
                return first_difference(a, b, "%s/%d" % (path, i))
    return path, json.dumps(ours)[:120], json.dumps(theirs)[:120]


def swap_words(text):
    data = bytearray(base64.b64decode(text))
    data[0::2], data[1::2] = data[1::2], data[0::2]
    return base64.b64encode(bytes(data)).decode()


def main():
    program, files = sys.argv[1], sys.argv[2:]
    differing = 0
    for path in files:
        dataset = pydicom.dcmread(path, force=True)
        theirs = dataset.to_json_dict(bulk_data_threshold=1 << 30)
        if not dataset.is_little_endian and theirs.get("7FE00010", {}).get("vr") == "OW":
            theirs["7FE00010"]["InlineBinary"] = swap_words(theirs["7FE00010"]["InlineBinary"])
        run = subprocess.run([program, "dump", "--json", path], capture_output=True, text=True)
        if run.returncode != 0:
            differing += 1
            print("%s: exit %d: %s" % (path, run.returncode, run.stderr.strip()))
            continue
        ours = normalise(json.loads(run.stdout))
        theirs = normalise(theirs)
        if ours != theirs:
            differing += 1
            where, a, b = first_difference(ours, theirs)
            print("%s: %s: dimsekit %s, pydicom %s" % (path, where, a, b))
    print("%d of %d differ" % (differing, len(files)))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
