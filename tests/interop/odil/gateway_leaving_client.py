"""A client that leaves in the middle of a data set.

Stores the CT sample once (answered 0000H), then sends a second C-STORE-RQ
with only the first fragment of its data set and closes the connection
without a word. odil encodes the command and data sets; the association
runs on a plain socket, so that the data set can be cut.

usage: gateway_leaving_client.py host port
"""

import sys

import peer
from peer import R

CT_CONTEXT = 1


def main():
    host, port = peer.host_and_port(sys.argv[1:])
    ct = peer.load(peer.CT_FILE)
    sop_class, instance = peer.uid(ct, R.SOPClassUID), peer.uid(ct, R.SOPInstanceUID)
    connection = peer.Connection(host, port, [(CT_CONTEXT, sop_class, [peer.IMPLICIT])])
    data_set = peer.encode(ct)
    connection.send(peer.message(CT_CONTEXT, peer.store_command(1, sop_class, instance), data_set))
    context, answer = connection.read_command()
    peer.check_store_answer(context, answer, CT_CONTEXT, 1, 0)
    connection.send(peer.fragments(CT_CONTEXT, peer.store_command(2, sop_class, instance), True))
    connection.send(peer.p_data(peer.pdv(CT_CONTEXT, 0, data_set[:len(data_set) // 2])))
    connection.close()


peer.run(main)
