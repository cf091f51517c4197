"""odil on either side of the dimsekit program.

usage: dimsekit_cli_peer.py echo HOST PORT
       dimsekit_cli_peer.py store HOST PORT FILE...
       dimsekit_cli_peer.py serve PORT ARCHIVE RECEIVED DESTINATION_PORT

echo and store are odil's service users against dimsekit receive: each
request must be answered with success. serve is one association of an odil
provider for dimsekit echo, send, find and move: C-ECHO is answered with
success, every stored data set is written to RECEIVED as <instance>.dcm, a
C-FIND is answered from the files of ARCHIVE (a key with a value matches
exactly, the keys asked for are returned), and a C-MOVE sends the matching
files of ARCHIVE to 127.0.0.1:DESTINATION_PORT on an association of its
own, with a pending response after each. Prints what it served, one line
each; exits 0 after a release.
"""

import os
import sys

import odil

import peer
from peer import R, Failure

PENDING, SUCCESS = 0xFF00, 0x0000
C_ECHO_RQ, C_STORE_RQ, C_FIND_RQ, C_MOVE_RQ = 0x0030, 0x0001, 0x0020, 0x0021


def echo(host, port):
    association = peer.odil_association(host, port, [peer.VERIFICATION])
    request = odil.messages.CEchoRequest(association.next_message_id(), peer.VERIFICATION)
    association.send_message(request, peer.VERIFICATION)
    answer = association.receive_message().get_command_set()
    if peer.status_of(answer) != SUCCESS:
        raise Failure("echo answered with status %04xH" % peer.status_of(answer))
    association.release()
    print("echo answered")


def store(host, port, files):
    data_sets = [peer.load(path) for path in files]
    classes = sorted({peer.uid(data_set, R.SOPClassUID) for data_set in data_sets})
    association = peer.odil_association(host, port, classes)
    for path, data_set in zip(files, data_sets):
        answer = peer.odil_store(association, data_set)
        if peer.status_of(answer) != SUCCESS:
            raise Failure("%s answered with status %04xH" % (path, peer.status_of(answer)))
    association.release()
    print("stored %d" % len(files))


def archive_files(folder):
    return [os.path.join(folder, name) for name in sorted(os.listdir(folder))]


def value(data_set, tag):
    if not data_set.has(tag) or data_set.empty(tag) or not data_set.is_string(tag):
        return ""
    return peer.text(data_set.as_string(tag)[0]).rstrip("\0 ")


def matches(record, identifier):
    for tag in identifier.keys():
        if tag == R.QueryRetrieveLevel or tag == R.SpecificCharacterSet:
            continue
        wanted = value(identifier, tag)
        if wanted and wanted != "*" and value(record, tag) != wanted:
            return False
    return True


def answer_find(association, request, archive):
    identifier = request.get_data_set()
    message_id = request.get_message_id()
    sop_class = peer.text(request.get_affected_sop_class_uid())
    for path in archive:
        record = peer.load(path)
        if not matches(record, identifier):
            continue
        result = odil.DataSet()
        for tag in identifier.keys():
            if record.has(tag):
                result.add(tag, record[tag])
            else:
                result.add(tag, identifier[tag])
        association.send_message(odil.messages.CFindResponse(message_id, PENDING, result), sop_class)
    association.send_message(odil.messages.CFindResponse(message_id, SUCCESS), sop_class)
    print("find answered")


def answer_move(association, request, archive, destination_port):
    identifier = request.get_data_set()
    message_id = request.get_message_id()
    sop_class = peer.text(request.get_affected_sop_class_uid())
    records = [peer.load(path) for path in archive]
    records = [record for record in records if matches(record, identifier)]
    classes = sorted({peer.uid(record, R.SOPClassUID) for record in records})
    completed = failed = 0
    if records:
        destination = peer.odil_association("127.0.0.1", destination_port, classes)
        for index, record in enumerate(records):
            answer = peer.odil_store(destination, record)
            if peer.status_of(answer) == SUCCESS:
                completed += 1
            else:
                failed += 1
            response = odil.messages.CMoveResponse(message_id, PENDING)
            response.set_number_of_remaining_sub_operations(len(records) - index - 1)
            response.set_number_of_completed_sub_operations(completed)
            response.set_number_of_failed_sub_operations(failed)
            response.set_number_of_warning_sub_operations(0)
            association.send_message(response, sop_class)
        destination.release()
    final = odil.messages.CMoveResponse(message_id, SUCCESS if not failed else 0xB000)
    final.set_number_of_completed_sub_operations(completed)
    final.set_number_of_failed_sub_operations(failed)
    final.set_number_of_warning_sub_operations(0)
    association.send_message(final, sop_class)
    print("move answered: %d completed" % completed)


def serve(port, archive_folder, received, destination_port):
    archive = archive_files(archive_folder)
    association = odil.Association()
    association.set_tcp_timeout(peer.TIMEOUT)
    association.receive_association("v4", port)
    try:
        while True:
            request = association.receive_message()
            field = request.get_command_field()
            if field == C_ECHO_RQ:
                echo_request = odil.messages.CEchoRequest(request)
                response = odil.messages.CEchoResponse(echo_request.get_message_id(), SUCCESS, peer.VERIFICATION)
                association.send_message(response, peer.VERIFICATION)
                print("echo answered")
            elif field == C_STORE_RQ:
                store_request = odil.messages.CStoreRequest(request)
                data_set = store_request.get_data_set()
                instance = peer.uid(data_set, R.SOPInstanceUID)
                odil.Writer.write_file(data_set, os.path.join(received, instance + ".dcm"))
                response = odil.messages.CStoreResponse(store_request.get_message_id(), SUCCESS)
                association.send_message(response, peer.text(store_request.get_affected_sop_class_uid()))
                print("stored " + instance)
            elif field == C_FIND_RQ:
                answer_find(association, odil.messages.CFindRequest(request), archive)
            elif field == C_MOVE_RQ:
                answer_move(association, odil.messages.CMoveRequest(request), archive, destination_port)
            else:
                raise Failure("command field %04xH received" % field)
    except odil.AssociationReleased:
        print("released")


def main():
    arguments = sys.argv[1:]
    if len(arguments) >= 3 and arguments[0] == "echo":
        echo(arguments[1], int(arguments[2]))
    elif len(arguments) >= 4 and arguments[0] == "store":
        store(arguments[1], int(arguments[2]), arguments[3:])
    elif len(arguments) == 5 and arguments[0] == "serve":
        serve(int(arguments[1]), arguments[2], arguments[3], int(arguments[4]))
    else:
        print(__doc__)
        sys.exit(2)


if __name__ == "__main__":
    peer.run(main)
