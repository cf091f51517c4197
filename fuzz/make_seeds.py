#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>
from the project's own test data: the sample files of tests/data, their
data sets as messages, the association PDUs of the wire tests, a slice of
the dictionary and a checked configuration. Run from anywhere; the seeds
are committed, so this runs again only when the samples change."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DATA = os.path.join(ROOT, "tests", "data")


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def item(kind, body):
    return struct.pack(">BBH", kind, 0, len(body)) + body


def pdu(kind, body):
    return struct.pack(">BBI", kind, 0, len(body)) + body


def data_set_of(path):
    raw = open(path, "rb").read()
    # (0002,0000) UL 4 <n> directly after "DICM": the meta group is n bytes more.
    meta_length = struct.unpack("<I", raw[140:144])[0]
    return raw, raw[144 + meta_length:]


def implicit(group, element, value):
    if len(value) % 2:
        value += b"\0"
    return struct.pack("<HHI", group, element, len(value)) + value


def command_echo():
    body = implicit(0, 2, b"1.2.840.10008.1.1") + implicit(0, 0x100, struct.pack("<H", 0x30)) \
        + implicit(0, 0x110, struct.pack("<H", 1)) + implicit(0, 0x800, struct.pack("<H", 0x101))
    return implicit(0, 0, struct.pack("<I", len(body))) + body


def nested_implicit(depth):
    # (0008,1115) SQ of undefined length, one undefined-length item each level.
    inner = implicit(0x0010, 0x0010, b"NEST^ED")
    for _ in range(depth):
        inner = struct.pack("<HHI", 0x0008, 0x1115, 0xFFFFFFFF) + struct.pack("<HHI", 0xFFFE, 0xE000, 0xFFFFFFFF) \
            + inner + struct.pack("<HHI", 0xFFFE, 0xE00D, 0) + struct.pack("<HHI", 0xFFFE, 0xE0DD, 0)
    return inner


def fixed_part(called=b"PEER", calling=b"ME"):
    return b"\x00\x01\x00\x00" + called.ljust(16) + calling.ljust(16) + b"\0" * 32


def context(pcid, abstract, *transfers):
    body = bytes([pcid, 0, 0, 0]) + item(0x30, abstract) + b"".join(item(0x40, t) for t in transfers)
    return item(0x20, body)


USER = item(0x50, item(0x51, struct.pack(">I", 16384)) + item(0x52, b"1.2.999.7.4112.2.586")
            + item(0x55, b"SEED"))
APP = item(0x10, b"1.2.840.10008.3.1.1.1")
CT = b"1.2.840.10008.5.1.4.1.1.2"


def main():
    samples = {}
    for name in ("ct_implicit", "ct_explicit_little", "ct_explicit_big"):
        samples[name] = data_set_of(os.path.join(DATA, name + ".dcm"))
    for name, (raw, body) in samples.items():
        for target in ("fuzz_file_loader", "fuzz_dump", "fuzz_dimsekit_dump"):
            write(target, name + ".dcm", raw)
            write(target, name + "_bare", body)
    for target in ("fuzz_file_loader", "fuzz_dump", "fuzz_message_implicit"):
        write(target, "nested", nested_implicit(4))
    write("fuzz_message_implicit", "ct", samples["ct_implicit"][1])
    write("fuzz_message_implicit", "echo_command", command_echo())
    write("fuzz_message_explicit_little", "ct", samples["ct_explicit_little"][1])
    write("fuzz_message_explicit_little", "echo_command", command_echo())
    write("fuzz_message_explicit_big", "ct", samples["ct_explicit_big"][1])
    write("fuzz_message_explicit_big", "echo_command", command_echo())

    # The deflated reader: a first byte of flags (bit 0 file, bit 1 deflated
    # by the target), then the data set deflated here or left plain.
    for name in ("ct_explicit_little", "ct_implicit"):
        body = samples[name][1]
        stream = zlib.compressobj(6, zlib.DEFLATED, -15)
        deflated = stream.compress(body) + stream.flush()
        if len(deflated) % 2:
            deflated += b"\0"
        write("fuzz_deflated_reader", name + "_message", b"\x00" + deflated)
        write("fuzz_deflated_reader", name + "_file", b"\x01" + deflated)
        write("fuzz_deflated_reader", name + "_plain_message", b"\x02" + body[:3000])
        write("fuzz_deflated_reader", name + "_plain_file", b"\x03" + body[:3000])
    write("fuzz_deflated_reader", "nested_plain", b"\x02" + nested_implicit(4))

    echo_rq = pdu(1, fixed_part() + APP + context(1, b"1.2.840.10008.1.1", b"1.2.840.10008.1.2") + USER)
    store_rq = pdu(1, fixed_part() + APP + context(1, b"1.2.840.10008.1.1", b"1.2.840.10008.1.2")
                   + context(3, CT, b"1.2.840.10008.1.2.1", b"1.2.840.10008.1.2", b"1.2.840.10008.1.2.2") + USER)
    for target in ("fuzz_associate_rq", "fuzz_checked_associate_rq"):
        write(target, "echo", echo_rq)
        write(target, "store", store_rq)
    accepted = item(0x21, bytes([1, 0, 0, 0]) + item(0x40, b"1.2.840.10008.1.2"))
    write("fuzz_associate_ac", "echo", pdu(2, fixed_part() + APP + accepted + USER))
    write("fuzz_associate_ac", "reject", pdu(3, b"\x00\x01\x01\x01"))

    release = pdu(5, b"\0" * 4)
    echo_pdv = pdu(4, struct.pack(">IBB", len(command_echo()) + 2, 1, 3) + command_echo())
    store_data = samples["ct_implicit"][1][:4000]
    store_pdv = pdu(4, struct.pack(">IBB", len(store_data) + 2, 3, 2) + store_data)
    write("fuzz_pdu_stream", "echo_release", echo_pdv + release)
    write("fuzz_pdu_stream", "data_release", store_pdv + release)
    write("fuzz_pdu_stream", "abort", pdu(7, b"\0\0\0\0"))
    write("fuzz_accepted_connection", "echo_release", echo_rq + echo_pdv + release)
    write("fuzz_accepted_connection", "store_data_release", store_rq + store_pdv + release)
    write("fuzz_accepted_connection", "request_only", store_rq)

    for name, value in (("uid", b"1.2.840.10008.5.1.4.1.1.2"), ("padded", b"1.2.3\0"), ("spaces", b"1.02.3 "),
                        ("dotdot", b"../1.2"), ("long", b"1." * 40)):
        write("fuzz_instance_file_name", name, value)

    dictionary = open(os.path.join(ROOT, "data", "dictionary.txt"), "rb").read().split(b"\n")
    write("fuzz_dictionary", "head", b"\n".join(dictionary[:60]) + b"\n")
    write("fuzz_dictionary", "patient", b"\n".join(l for l in dictionary if l.startswith(b"(0010,")) + b"\n")

    write("fuzz_checked_configuration", "all_kinds",
          b"# configuration\nME ME RemoteAE\nPEER PEER LocalAE\nVerification 1.2.840.10008.1.1 sop\n"
          b"CT 1.2.840.10008.5.1.4.1.1.2 abstract\nImplicit 1.2.840.10008.1.2 transfer\n"
          b"DICOM 1.2.840.10008.3.1.1.1 Application\n")
    write("fuzz_checked_configuration", "mixed_case", b"a b remoteae\r\nc d TRANSFER\n\n#x\nlonely\n")

    # User information items: every sub-item the acceptor reads, two role
    # selections (the last one kept), an asynchronous operations window
    # that ends the read, a cut one.
    maximum = item(0x51, struct.pack(">I", 16384))
    klass = item(0x52, b"1.2.3")
    version = item(0x55, b"1.4.16/WIN32")
    role = item(0x54, struct.pack(">H", 5) + b"1.2.3" + b"\x01\x00")
    role2 = item(0x54, struct.pack(">H", 7) + b"1.2.3.4" + b"\x00\x01")
    window = item(0x53, b"\x00\x01\x00\x01")
    write("fuzz_user_information", "plain", item(0x50, maximum + klass + version))
    write("fuzz_user_information", "roles", item(0x50, maximum + role + role2 + version))
    write("fuzz_user_information", "window", item(0x50, maximum + klass + window + version))
    write("fuzz_user_information", "cut", item(0x50, maximum + klass + version)[:-3])

    # dimsekit command lines, words separated by zero bytes.
    lines = [
        ["echo", "127.0.0.1", "104", "-aet", "ME", "-aec", "PEER", "--count", "3"],
        ["send", "::1", "11112", "tests/data", "--propose", "ExplicitVRLittleEndian,1.2.840.10008.1.2"],
        ["receive", "11112", "-o", "/nonexistent", "--accept", "implicit-vr-little-endian", "--max-associations",
         "4", "--bind", "127.0.0.1", "-vv"],
        ["find", "host", "104", "-L", "STUDY", "-k", "PatientID=12345", "-k", "(0020,000D)", "--json", "-P"],
        ["move", "host", "104", "-aem", "DEST", "-L", "SERIES", "-k", "0020000E=1.2.3", "-S"],
        ["relay", "11112", "host", "104", "--mode", "print"],
        ["dump", "--json", "--meta", "x.dcm"],
        ["--version"],
        ["send", "--help"],
        ["PatientName=DOE^JOHN", "00100020", "0010,0030=19700101", "ExplicitVRBigEndian"],
        ["receive", "11112", "-o", "/nonexistent", "--tls", "--tls-cert", "c.pem", "--tls-key", "k.pem",
         "--tls-verify", "require", "--tls-min-version", "1.3", "--tls-ca", "ca.pem"],
        ["relay", "11112", "host", "104", "--in-tls", "--in-tls-cert", "c.pem", "--out-tls", "--out-tls-ca", "ca",
         "--out-tls-check-host"],
    ]
    for index, words in enumerate(lines):
        write("fuzz_dimsekit_cli", "line%d" % index, b"\0".join(w.encode() for w in words))


if __name__ == "__main__":
    main()
