"""Every store is answered, and answered truthfully.

Each case sends one C-STORE-RQ and checks the status of its answer, that the
answer is for that request, and that it carries the request's Affected SOP
Class and Instance UIDs; a good store on the same association is then
answered with success, so the server read exactly what the first request
sent. odil runs the association, except for the data set that cannot be
decoded, which goes out on a plain socket.

usage: store_answers.py host port case
"""

import sys

import odil

import peer
from peer import R, Failure

SUCCESS, DOES_NOT_MATCH, CANNOT_UNDERSTAND = 0x0000, 0xA900, 0xC000
OTHER_INSTANCE = "1.2.999.7.4112.2.58.6093.17.1.3.99"


def without_sop_class(data_set):
    """data_set without its SOP Class UID, announced with its own UIDs."""
    sop_class, instance = peer.uid(data_set, R.SOPClassUID), peer.uid(data_set, R.SOPInstanceUID)
    data_set.remove(R.SOPClassUID)
    return data_set, sop_class, instance, DOES_NOT_MATCH


# case: (data set, Affected SOP Class UID, Affected SOP Instance UID, status);
# None takes the data set's own UID.
CASES = {
    "matching_store": lambda ct, mr: (ct, None, None, SUCCESS),
    "data_set_of_another_class": lambda ct, mr: (mr, peer.uid(ct, R.SOPClassUID), None, DOES_NOT_MATCH),
    "data_set_of_another_instance": lambda ct, mr: (ct, None, OTHER_INSTANCE, DOES_NOT_MATCH),
    "data_set_without_sop_class": lambda ct, mr: without_sop_class(ct),
}


def check_answer(answer, message_id, sop_class, instance, status):
    responded = answer.as_int(R.MessageIDBeingRespondedTo)[0]
    if responded != message_id:
        raise Failure("answer to message %d for request %d" % (responded, message_id))
    peer.check_status_and_uids(answer, sop_class, instance, status)


def through_odil(host, port, case):
    ct, mr = peer.load(peer.CT_FILE), peer.load(peer.MR_FILE)
    ct_class = peer.uid(ct, R.SOPClassUID)
    data_set, sop_class, instance, status = CASES[case](ct, mr)
    sop_class = sop_class or peer.uid(data_set, R.SOPClassUID)
    instance = instance or peer.uid(data_set, R.SOPInstanceUID)
    association = peer.odil_association(host, port, [ct_class])
    message_id = association.next_message_id()
    request = odil.messages.CStoreRequest(message_id, sop_class, instance, 0, data_set)
    association.send_message(request, ct_class)
    check_answer(association.receive_message().get_command_set(), message_id, sop_class, instance, status)
    good = peer.load(peer.CT_FILE)
    answer = peer.odil_store(association, good)
    if peer.status_of(answer) != SUCCESS:
        raise Failure("the store after it was answered with status %04xH" % peer.status_of(answer))
    association.release()


def undecodable_data_set(host, port):
    """A data set whose second element claims more bytes than the data set holds."""
    ct = peer.load(peer.CT_FILE)
    sop_class, instance = peer.uid(ct, R.SOPClassUID), peer.uid(ct, R.SOPInstanceUID)
    identity = odil.DataSet()
    identity.add(R.SOPClassUID, odil.Value.Strings([sop_class.encode()]))
    identity.add(R.SOPInstanceUID, odil.Value.Strings([instance.encode()]))
    # (0010,0010) of 4096 bytes, of which 8 follow.
    broken = peer.encode(identity) + b"\x10\x00\x10\x00" + (4096).to_bytes(4, "little") + b"Doe^John"
    connection = peer.Connection(host, port, [(1, sop_class, [peer.IMPLICIT])])
    connection.send(peer.message(1, peer.store_command(1, sop_class, instance), broken))
    context, answer = connection.read_command()
    peer.check_store_answer(context, answer, 1, 1, CANNOT_UNDERSTAND, sop_class, instance)
    connection.send(peer.message(1, peer.store_command(2, sop_class, instance), peer.encode(ct)))
    context, answer = connection.read_command()
    peer.check_store_answer(context, answer, 1, 2, SUCCESS)
    connection.release()


def main():
    host, port = peer.host_and_port(sys.argv[1:])
    case = sys.argv[3] if len(sys.argv) > 3 else ""
    if case == "undecodable_data_set":
        undecodable_data_set(host, port)
    elif case in CASES:
        through_odil(host, port, case)
    else:
        print("unknown case %r; cases: %s undecodable_data_set" % (case, " ".join(CASES)))
        sys.exit(2)


peer.run(main)
