#!/usr/bin/env python3
"""Writes data/dictionary.txt, the toolkit's text data dictionary.

The source is the machine-readable copy of the DICOM data dictionary that the
Debian package python3-pydicom installs (pydicom/_dicom_dict.py). Only that
data file is read: it is loaded as a plain module for its two tables and no
other part of pydicom is used.

Output: one tag line per entry, in ascending tag order,

    (gggg,eeee) VR="XX" Keyword="Name"

covering every public tag that has a value representation, the command group
0000 and the file meta group 0002, a UL group-length entry (gggg,0000) for
every group listed, and the repeating groups 50xx and 60xx written out for
every even group of their range (5000-501E, 6000-601E).

Usage: generate_dictionary.py [source _dicom_dict.py] [output dictionary.txt]
"""

import importlib.util
import os
import sys

DEFAULT_SOURCE = "/usr/lib/python3/dist-packages/pydicom/_dicom_dict.py"
DEFAULT_OUTPUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dictionary.txt")

# Value representations whose explicit-VR header carries a 4-byte length.
LONG_FORM = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"}

# Repeating groups written out group by group: the even groups of each range.
REPEATING_GROUPS = {
    "50xx": range(0x5000, 0x5020, 2),
    "60xx": range(0x6000, 0x6020, 2),
}

# Command elements the toolkit relies on; added when the source lacks them.
# (tag, VR, keyword)
COMMAND_ELEMENTS = [
    (0x00000000, "UL", "CommandGroupLength"),
    (0x00000002, "UI", "AffectedSOPClassUID"),
    (0x00000003, "UI", "RequestedSOPClassUID"),
    (0x00000100, "US", "CommandField"),
    (0x00000110, "US", "MessageID"),
    (0x00000120, "US", "MessageIDBeingRespondedTo"),
    (0x00000200, "AE", "Initiator"),
    (0x00000300, "AE", "Receiver"),
    (0x00000400, "AE", "FindLocation"),
    (0x00000600, "AE", "MoveDestination"),
    (0x00000700, "US", "Priority"),
    (0x00000800, "US", "CommandDataSetType"),
    (0x00000850, "US", "NumberOfMatches"),
    (0x00000860, "US", "ResponseSequenceNumber"),
    (0x00000900, "US", "Status"),
    (0x00000901, "AT", "OffendingElement"),
    (0x00000902, "LO", "ErrorComment"),
    (0x00000903, "US", "ErrorID"),
    (0x00001000, "UI", "AffectedSOPInstanceUID"),
    (0x00001001, "UI", "RequestedSOPInstanceUID"),
    (0x00001002, "US", "EventTypeID"),
    (0x00001005, "AT", "AttributeIdentifierList"),
    (0x00001008, "US", "ActionTypeID"),
    (0x00001020, "US", "NumberOfRemainingSuboperations"),
    (0x00001021, "US", "NumberOfCompletedSuboperations"),
    (0x00001022, "US", "NumberOfFailedSuboperations"),
    (0x00001023, "US", "NumberOfWarningSuboperations"),
    (0x00001030, "AE", "MoveOriginatorApplicationEntityTitle"),
    (0x00001031, "US", "MoveOriginatorMessageID"),
]


def load_tables(source):
    spec = importlib.util.spec_from_file_location("dicom_dictionary_data", source)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.DicomDictionary, module.RepeatersDictionary


def choose_vr(text):
    """One VR from the dictionary's VR column, or None when it names none.

    Alternatives ("OB or OW", "US or SS", "US or SS or OW") give the first,
    except that when they mix short-form and long-form VRs the first
    long-form one wins, so that a value too long for a 2-byte length (LUT
    Data, US or OW) still fits.
    """
    choices = [part.strip() for part in text.split(" or ")]
    choices = [c for c in choices if len(c) == 2 and c.isalpha() and c.isupper()]
    if not choices:
        return None
    long_forms = [c for c in choices if c in LONG_FORM]
    if long_forms and len(long_forms) < len(choices):
        return long_forms[0]
    return choices[0]


def collect(public, repeaters):
    entries = {}  # tag -> (vr, keyword)
    for tag, row in public.items():
        vr = choose_vr(row[0])
        if vr is None:  # item and delimitation tags carry no VR
            continue
        entries[tag] = (vr, row[4])
    for mask, row in repeaters.items():
        groups = REPEATING_GROUPS.get(mask[:4].lower())
        if groups is None or "x" in mask[4:].lower():
            continue
        vr = choose_vr(row[0])
        if vr is None:
            continue
        element = int(mask[4:], 16)
        for group in groups:
            entries[(group << 16) | element] = (vr, row[4])
    for tag, vr, keyword in COMMAND_ELEMENTS:
        entries.setdefault(tag, (vr, keyword))
    for group in sorted({tag >> 16 for tag in entries}):
        entries.setdefault(group << 16, ("UL", "Group%04XLength" % group))
    return entries


def write(entries, output):
    lines = []
    for tag in sorted(entries):
        vr, keyword = entries[tag]
        line = '(%04X,%04X) VR="%s"' % (tag >> 16, tag & 0xFFFF, vr)
        if keyword:
            line += ' Keyword="%s"' % keyword
        lines.append(line)
    with open(output, "w", encoding="ascii", newline="\n") as out:
        out.write("# dimsekit data dictionary: tag, value representation, keyword.\n")
        out.write("# Generated by data/generate_dictionary.py; do not edit by hand.\n")
        out.write("\n".join(lines))
        out.write("\n")
    return len(lines)


def main(argv):
    source = argv[1] if len(argv) > 1 else DEFAULT_SOURCE
    output = argv[2] if len(argv) > 2 else DEFAULT_OUTPUT
    public, repeaters = load_tables(source)
    count = write(collect(public, repeaters), output)
    print("%s: %d entries" % (output, count))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
