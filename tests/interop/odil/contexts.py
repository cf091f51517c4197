"""Every answer goes on the presentation context of its request.

Proposes the CT class in three contexts, one per transfer syntax (each
offering implicit VR little endian as well, the syntax the server accepts),
and Verification in a fourth; sends a C-STORE-RQ on every accepted CT
context, the last proposed first, with the data set in that context's
syntax, and checks each answer's context, message ID, status and UIDs.
With "echo" a C-ECHO-RQ on the Verification context follows.

usage: contexts.py host port [echo]
"""

import sys

import peer
from peer import R, Failure

CT_CONTEXTS = [(0x01, [peer.IMPLICIT]),
               (0x0b, [peer.EXPLICIT_LITTLE, peer.IMPLICIT]),
               (0x0d, [peer.EXPLICIT_BIG, peer.IMPLICIT])]
VERIFICATION_CONTEXT = 0x03


def main():
    host, port = peer.host_and_port(sys.argv[1:])
    echo = sys.argv[3:4] == ["echo"]
    ct = peer.load(peer.CT_FILE)
    sop_class, instance = peer.uid(ct, R.SOPClassUID), peer.uid(ct, R.SOPInstanceUID)
    proposed = [(context_id, sop_class, syntaxes) for context_id, syntaxes in CT_CONTEXTS]
    proposed.insert(1, (VERIFICATION_CONTEXT, peer.VERIFICATION, [peer.IMPLICIT]))
    connection = peer.Connection(host, port, proposed)
    used = [context_id for context_id, _ in reversed(CT_CONTEXTS) if context_id in connection.accepted]
    if len(used) < 2:
        raise Failure("only CT contexts %s accepted; at least two are needed" % used)
    for message_id, context_id in enumerate(used, 1):
        data_set = peer.encode(ct, connection.accepted[context_id])
        connection.send(peer.message(context_id, peer.store_command(message_id, sop_class, instance), data_set))
        context, answer = connection.read_command()
        peer.check_store_answer(context, answer, context_id, message_id, 0)
    if echo:
        message_id = len(used) + 1
        connection.send(peer.message(VERIFICATION_CONTEXT, peer.echo_command(message_id)))
        context, answer = connection.read_command()
        if answer.as_int(R.CommandField)[0] != peer.C_ECHO_RSP or peer.status_of(answer) != 0:
            raise Failure("C-ECHO-RQ answered with command field %04xH" % answer.as_int(R.CommandField)[0])
        if context != VERIFICATION_CONTEXT:
            raise Failure("C-ECHO-RSP on context %d for a request on %d" % (context, VERIFICATION_CONTEXT))
    connection.release()


peer.run(main)
