"""Every answer goes on the presentation context of its request.

Proposes the CT class in three contexts, one per transfer syntax (each
offering implicit VR little endian as well, the syntax the server accepts),
and Verification in two more; sends a C-STORE-RQ on every accepted CT
context, the last proposed first, with the data set in that context's
syntax, and checks each answer's context, message ID and status. With
"echo" a C-ECHO-RQ follows on each Verification context, again the last
proposed first.

usage: contexts.py host port [echo]
"""

import sys

import peer
from peer import R, Failure

CT_CONTEXTS = [(0x01, [peer.IMPLICIT]),
               (0x0b, [peer.EXPLICIT_LITTLE, peer.IMPLICIT]),
               (0x0d, [peer.EXPLICIT_BIG, peer.IMPLICIT])]
VERIFICATION_CONTEXTS = [0x03, 0x05]


def main():
    host, port = peer.host_and_port(sys.argv[1:])
    echo = sys.argv[3:4] == ["echo"]
    ct = peer.load(peer.CT_FILE)
    sop_class, instance = peer.uid(ct, R.SOPClassUID), peer.uid(ct, R.SOPInstanceUID)
    proposed = [(context_id, sop_class, syntaxes) for context_id, syntaxes in CT_CONTEXTS]
    proposed[1:1] = [(context_id, peer.VERIFICATION, [peer.IMPLICIT]) for context_id in VERIFICATION_CONTEXTS]
    connection = peer.Connection(host, port, proposed)
    used = [context_id for context_id, _ in reversed(CT_CONTEXTS) if context_id in connection.accepted]
    if len(used) < 2:
        raise Failure("only CT contexts %s accepted; at least two are needed" % used)
    for message_id, context_id in enumerate(used, 1):
        data_set = peer.encode(ct, connection.accepted[context_id])
        connection.send(peer.message(context_id, peer.store_command(message_id, sop_class, instance), data_set))
        context, answer = connection.read_command()
        peer.check_store_answer(context, answer, context_id, message_id, 0)
    for message_id, context_id in enumerate(reversed(VERIFICATION_CONTEXTS if echo else []), len(used) + 1):
        connection.send(peer.message(context_id, peer.echo_command(message_id)))
        context, answer = connection.read_command()
        if answer.as_int(R.CommandField)[0] != peer.C_ECHO_RSP or peer.status_of(answer) != 0:
            raise Failure("C-ECHO-RQ answered with command field %04xH" % answer.as_int(R.CommandField)[0])
        if context != context_id:
            raise Failure("C-ECHO-RSP on context %d for a request on %d" % (context, context_id))
    connection.release()


peer.run(main)
