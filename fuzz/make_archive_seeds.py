#!/usr/bin/env python3
"""Writes the seed corpora of the archive's fuzz targets (fuzz_archive_peers,
fuzz_archive_query, fuzz_c_get) into fuzz/corpus/<target>: peers files,
C-FIND identifiers at each level against the generated studies, and C-GET
exchanges (answered, cancelled, for a class without the SCP role, with an
identifier that cannot be decoded). The seeds are committed."""
import struct

from make_seeds import implicit, pdu, write

PATIENT_GET = b"1.2.840.10008.5.1.4.1.2.1.3"
STUDY_GET = b"1.2.840.10008.5.1.4.1.2.2.3"


def us(value):
    return struct.pack("<H", value)


def command(*elements):
    body = b"".join(implicit(0, e, v) for e, v in elements)
    return implicit(0, 0, struct.pack("<I", len(body))) + body


def pdv(pcid, control, data):
    return pdu(4, struct.pack(">IBB", len(data) + 2, pcid, control) + data)


def identifier(level, *keys):
    elements = [(0x0008, 0x0052, level)] + list(keys)
    return b"".join(implicit(g, e, v) for g, e, v in sorted(elements))


def get(pcid, klass, message_id, ident):
    rq = command((2, klass), (0x100, us(0x10)), (0x110, us(message_id)), (0x700, us(0)), (0x800, us(0)))
    return pdv(pcid, 3, rq) + pdv(pcid, 2, ident)


def store_rsp(pcid, message_id, status=0):
    return pdv(pcid, 3, command((2, b"1.2.840.10008.5.1.4.1.1.2"), (0x100, us(0x8001)), (0x120, us(message_id)),
                                (0x800, us(0x101)), (0x900, us(status)), (0x1000, b"1.2.3")))


def cancel(pcid, message_id):
    return pdv(pcid, 3, command((0x100, us(0x0FFF)), (0x120, us(message_id)), (0x800, us(0x101))))


RELEASE = pdu(5, b"\0" * 4)


def main():
    write("fuzz_archive_peers", "peers", b"# title  host  port\nSTORE 127.0.0.1 11113\n\nVIEWER viewer.lan 104\n")
    write("fuzz_archive_peers", "no_port", b"STORE 127.0.0.1\n")
    write("fuzz_archive_peers", "long_title", b"ABCDEFGHIJKLMNOPQ host 1\r\nX\\Y h 65536\n")

    patient = identifier(b"PATIENT ", (0x0010, 0x0010, b"DOE*"), (0x0010, 0x0020, b""))
    study = identifier(b"STUDY ", (0x0008, 0x0020, b"20240101-20241231"), (0x0020, 0x000D, b""),
                       (0x0008, 0x1030, b""), (0x0010, 0x0020, b"PID001"))
    series = identifier(b"SERIES", (0x0020, 0x000D, b"1.2.999.77.1"), (0x0020, 0x000E, b""),
                        (0x0008, 0x0060, b"CT\\MR"))
    image = identifier(b"IMAGE ", (0x0020, 0x000D, b"1.2.999.77.1"), (0x0020, 0x000E, b"1.2.999.77.1.1"),
                       (0x0008, 0x0018, b""), (0x0028, 0x0010, b""), (0x0018, 0x0050, b""))
    write("fuzz_archive_query", "patient", b"\x00" + patient)
    write("fuzz_archive_query", "study", b"\x03" + study)
    write("fuzz_archive_query", "series", b"\x01" + series)
    write("fuzz_archive_query", "image_file_keys", b"\x02" + image)
    write("fuzz_archive_query", "no_level", b"\x00" + implicit(0x0010, 0x0010, b"*"))

    whole_study = identifier(b"STUDY ", (0x0020, 0x000D, b"1.2.999.77.1"))
    answered = get(1, PATIENT_GET, 1, whole_study) + b"".join(store_rsp(5, n) for n in range(1, 6))
    write("fuzz_c_get", "answered", answered + RELEASE)
    write("fuzz_c_get", "cancelled", get(3, STUDY_GET, 2, whole_study) + store_rsp(5, 1) + cancel(3, 2)
          + store_rsp(5, 2) + RELEASE)
    write("fuzz_c_get", "role_not_granted", get(1, PATIENT_GET, 3, identifier(b"STUDY ", (0x0020, 0x000D,
                                                                                    b"1.2.999.77.5"))) + RELEASE)
    write("fuzz_c_get", "undecodable", get(1, PATIENT_GET, 4, b"\x08\x00\x52\x00\xff\xff\xff\x7fSTUDY") + RELEASE)
    write("fuzz_c_get", "cancel_storm", b"".join(cancel(1, n) for n in range(1, 9)) + RELEASE)
    write("fuzz_c_get", "cut", get(1, PATIENT_GET, 5, whole_study)[:-7])


if __name__ == "__main__":
    main()
