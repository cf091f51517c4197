"""odil as a peer of the transfer syntax round trips.

send host port file...
    For each file, an association proposing its SOP class in the file's own
    transfer syntax only, and one C-STORE of its data set; prints the file
    and the status of the answer (four hex digits) on a line each. Exit 0
    when every store was answered 0000H.
receive port original
    Accepts one association (every context in the first syntax proposed),
    answers one C-STORE with success and compares the data set that
    arrived, as odil decodes it, with the data set of the original file,
    and the syntax of its context with the file's. Prints "equal in UID"
    and exits 0, or what differs and exits 1.
rewrite file output
    Writes the data set of file as odil encodes it, in the file's syntax:
    what odil sends of it.
"""

import sys

import odil

import peer
from peer import R, Failure


def read(path):
    with odil.open(path) as stream:
        header, data_set = odil.Reader.read_file(stream)
    return peer.text(header.as_string(R.TransferSyntaxUID)[0]).rstrip("\0 "), data_set


def send(host, port, files):
    refused = 0
    for path in files:
        syntax, data_set = read(path)
        sop_class, instance = peer.uid(data_set, R.SOPClassUID), peer.uid(data_set, R.SOPInstanceUID)
        Context = odil.AssociationParameters.PresentationContext
        parameters = odil.AssociationParameters()
        parameters.set_calling_ae_title("ODIL")
        parameters.set_called_ae_title("DICOM")
        parameters.set_presentation_contexts([Context(1, sop_class, [syntax], Context.Role.Unspecified)])
        association = odil.Association()
        association.set_peer_host(host)
        association.set_peer_port(port)
        association.set_tcp_timeout(peer.TIMEOUT)
        association.set_parameters(parameters)
        association.associate()
        request = odil.messages.CStoreRequest(association.next_message_id(), sop_class, instance, 0, data_set)
        association.send_message(request, sop_class)
        status = odil.messages.CStoreResponse(association.receive_message()).get_status()
        print("%s %04x" % (path, status))
        refused += status != 0
        association.release()
    if refused:
        raise Failure("%d stores were not answered with success" % refused)


def receive(port, original):
    syntax, expected = read(original)
    association = odil.Association()
    association.set_tcp_timeout(peer.TIMEOUT)
    association.receive_association("v4", port)
    contexts = association.get_negotiated_parameters().get_presentation_contexts()
    request = odil.messages.CStoreRequest(association.receive_message())
    sop_class = peer.text(request.get_affected_sop_class_uid()).rstrip("\0 ")
    used = [peer.text(c.transfer_syntaxes[0]) for c in contexts if peer.text(c.abstract_syntax) == sop_class]
    association.send_message(odil.messages.CStoreResponse(request.get_message_id(), 0), sop_class)
    try:
        association.receive_message()
    except odil.Exception:
        pass  # the release
    if used != [syntax]:
        raise Failure("arrived on contexts of %s, the file is in %s" % (used, syntax))
    received = request.get_data_set()
    for tag in list(expected.keys()):
        if not received.has(tag) or received[tag] != expected[tag]:
            raise Failure("%s differs" % tag)
    if len(list(received.keys())) != len(list(expected.keys())):
        raise Failure("%d elements arrived, the file has %d" % (len(list(received.keys())), len(list(expected.keys()))))
    print("equal in %s" % syntax)


def rewrite(path, output):
    syntax, data_set = read(path)
    odil.Writer.write_file(data_set, output, odil.DataSet(), syntax)


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "rewrite":
        rewrite(sys.argv[2], sys.argv[3])
    elif len(sys.argv) >= 4 and sys.argv[1] == "send":
        send(sys.argv[2], int(sys.argv[3]), sys.argv[4:])
    elif len(sys.argv) == 4 and sys.argv[1] == "receive":
        receive(int(sys.argv[2]), sys.argv[3])
    else:
        print(__doc__)
        sys.exit(2)


peer.run(main)
