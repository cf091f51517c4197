"""A message is what its PDVs say.

Each case wraps odil's encoding of a valid C-STORE-RQ (or C-ECHO-RQ) in
PDVs the way the case names, on an association of its own. A malformed
sequence must be aborted (A-ABORT, or the connection closed) before anything
is answered; the well-formed ones next to them (PDUs of the largest length
the server allows, several PDVs in one PDU) must be served.
Either way, a good store on a new association is answered afterwards.

usage: pdv_sequences.py host port case
"""

import struct
import sys

import peer
from peer import COMMAND, LAST, R, Failure

STORE, OTHER_STORE, ECHO = 0x01, 0x03, 0x05


def store_parts():
    """(command set, data set) of a C-STORE-RQ for the CT sample, encoded."""
    ct = peer.load(peer.CT_FILE)
    command = peer.store_command(1, peer.uid(ct, R.SOPClassUID), peer.uid(ct, R.SOPInstanceUID))
    return command, peer.encode(ct)


def halves(data):
    return data[:len(data) // 2], data[len(data) // 2:]


def data_set_in_command_pdvs():
    command, data_set = store_parts()
    return peer.fragments(STORE, command, True) + peer.fragments(STORE, data_set, True)


def command_set_in_data_pdvs():
    command, data_set = store_parts()
    return peer.fragments(STORE, command, False) + peer.fragments(STORE, data_set, False)


def data_set_on_another_context():
    command, data_set = store_parts()
    return peer.fragments(STORE, command, True) + peer.fragments(OTHER_STORE, data_set, False)


def command_fragments_on_two_contexts():
    command, data_set = store_parts()
    first, second = halves(command)
    return (peer.p_data(peer.pdv(STORE, COMMAND, first)) + peer.p_data(peer.pdv(OTHER_STORE, COMMAND | LAST, second))
            + peer.fragments(STORE, data_set, False))


def data_fragments_on_two_contexts():
    command, data_set = store_parts()
    first, second = halves(data_set)
    return (peer.fragments(STORE, command, True)
            + peer.p_data(peer.pdv(STORE, 0, first)) + peer.p_data(peer.pdv(OTHER_STORE, LAST, second)))


def command_fragments_of_two_kinds():
    command, data_set = store_parts()
    first, second = halves(command)
    return (peer.p_data(peer.pdv(STORE, COMMAND, first)) + peer.p_data(peer.pdv(STORE, LAST, second))
            + peer.fragments(STORE, data_set, False))


def data_fragments_of_two_kinds():
    command, data_set = store_parts()
    first, second = halves(data_set)
    return (peer.fragments(STORE, command, True)
            + peer.p_data(peer.pdv(STORE, 0, first)) + peer.p_data(peer.pdv(STORE, COMMAND | LAST, second)))


def store_without_data_set_then_echo():
    ct = peer.load(peer.CT_FILE)
    command = peer.store_command(1, peer.uid(ct, R.SOPClassUID), peer.uid(ct, R.SOPInstanceUID), peer.NO_DATA_SET)
    return peer.fragments(STORE, command, True) + peer.fragments(ECHO, peer.echo_command(2), True)


def padded(data_set, size):
    """data_set (implicit VR) with a private element of zero bytes behind its
    last one, (7FE1,1000) under the creator (7FE1,0010), so that it encodes
    to more than size bytes."""
    if len(data_set) > size:
        return data_set
    count = (size - len(data_set) + 2) & ~1
    return (data_set + struct.pack("<HHI", 0x7FE1, 0x0010, 4) + b"PAD " + struct.pack("<HHI", 0x7FE1, 0x1000, count)
            + bytes(count))


def large_store_parts():
    """A data set of more than two maximum-length fragments."""
    large = peer.load(peer.LARGE_CT_FILE)
    command = peer.store_command(1, peer.uid(large, R.SOPClassUID), peer.uid(large, R.SOPInstanceUID))
    data_set = padded(peer.encode(large), 2 * peer.MAXIMUM_LENGTH)
    if len(data_set) <= 2 * peer.MAXIMUM_LENGTH:
        raise Failure("%s encodes to only %d bytes" % (peer.LARGE_CT_FILE, len(data_set)))
    return command, data_set


def pdu_one_byte_over_the_maximum_length():
    """The first data PDU is one byte longer than the server takes; the rest of the data set follows
    in small fragments, so a server that takes it answers the store."""
    command, data_set = large_store_parts()
    size = peer.MAXIMUM_LENGTH + 1 - 6  # the PDU's length counts the PDV header too
    return (peer.fragments(STORE, command, True) + peer.p_data(peer.pdv(STORE, 0, data_set[:size]))
            + peer.fragments(STORE, data_set[size:], False))


MALFORMED = {f.__name__: f for f in (
    data_set_in_command_pdvs, command_set_in_data_pdvs, data_set_on_another_context,
    command_fragments_on_two_contexts, data_fragments_on_two_contexts,
    command_fragments_of_two_kinds, data_fragments_of_two_kinds,
    store_without_data_set_then_echo, pdu_one_byte_over_the_maximum_length)}


def pdus_of_the_maximum_length():
    """Every data PDU exactly as long as the server takes but the last."""
    command, data_set = large_store_parts()
    return peer.fragments(STORE, command, True) + peer.fragments(STORE, data_set, False, size=peer.MAXIMUM_LENGTH - 6)


def command_and_data_set_in_one_pdu():
    """The whole command set and the first data fragment share a PDU."""
    command, data_set = store_parts()
    return (peer.p_data(peer.pdv(STORE, COMMAND | LAST, command), peer.pdv(STORE, 0, data_set[:4096]))
            + peer.fragments(STORE, data_set[4096:], False))


def several_pdvs_per_pdu():
    """The data set in 1000-byte PDVs, four to a PDU."""
    command, data_set = store_parts()
    parts = [data_set[i:i + 1000] for i in range(0, len(data_set), 1000)]
    pdvs = [peer.pdv(STORE, LAST if i == len(parts) - 1 else 0, part) for i, part in enumerate(parts)]
    return peer.fragments(STORE, command, True) + b"".join(peer.p_data(*pdvs[i:i + 4]) for i in range(0, len(pdvs), 4))


SERVED = {f.__name__: f for f in (pdus_of_the_maximum_length, command_and_data_set_in_one_pdu, several_pdvs_per_pdu)}


def main():
    host, port = peer.host_and_port(sys.argv[1:])
    case = sys.argv[3] if len(sys.argv) > 3 else ""
    if case not in MALFORMED and case not in SERVED:
        print("unknown case %r; cases: %s" % (case, " ".join(list(MALFORMED) + list(SERVED))))
        sys.exit(2)
    sop_class = peer.uid(peer.load(peer.CT_FILE), R.SOPClassUID)
    connection = peer.Connection(host, port, [(STORE, sop_class, [peer.IMPLICIT]),
                                              (OTHER_STORE, sop_class, [peer.IMPLICIT]),
                                              (ECHO, peer.VERIFICATION, [peer.IMPLICIT])])
    if sorted(connection.accepted) != [STORE, OTHER_STORE, ECHO]:
        raise Failure("contexts %s accepted of 1, 3 and 5" % sorted(connection.accepted))
    if case in SERVED:
        connection.send(SERVED[case]())
        context, answer = connection.read_command()
        peer.check_store_answer(context, answer, STORE, 1, 0)
        connection.release()
    else:
        try:
            connection.send(MALFORMED[case]())
        except OSError:
            pass  # closed while sending: what it said first is read below
        outcome = connection.outcome()
        connection.close()
        if outcome not in ("aborted", "closed"):
            raise Failure(outcome)
    peer.served_afterwards(host, port)


peer.run(main)
