"""A strict store archive for the gateway tests, on a plain socket.

Accepts the abstract syntaxes it is given (implicit VR little endian only)
and refuses every other one. A C-STORE-RQ is stored (answered 0000H) only
when its command set and data set travel on a context of its Affected SOP
Class; any other is answered A900H. odil decodes and encodes the command
and data sets. Prints one line per store, "stored CLASS INSTANCE" or
"wrong context CLASS on context of OTHER", and how each association ended
("released", "aborted" or "closed"); serves count associations one after
another, as a single-threaded archive does.

usage: gateway_strict_store.py port count class...
"""

import socket
import struct
import sys

import odil

import peer
from peer import R, Failure

STORED, WRONG_CONTEXT = 0x0000, 0xA900
C_STORE_RQ = 0x0001


def parse_request(body):
    """(called, calling, [(context ID, abstract syntax)]) of an A-ASSOCIATE-RQ body."""
    called, calling = body[4:20], body[20:36]
    contexts, offset = [], 68
    while offset + 4 <= len(body):
        item, length = body[offset], struct.unpack(">H", body[offset + 2:offset + 4])[0]
        value = body[offset + 4:offset + 4 + length]
        if item == 0x20:
            abstract, inner = None, 4
            while inner + 4 <= len(value):
                sub, sub_length = value[inner], struct.unpack(">H", value[inner + 2:inner + 4])[0]
                if sub == 0x30:
                    abstract = peer.text(value[inner + 4:inner + 4 + sub_length]).rstrip("\0 ")
                inner += 4 + sub_length
            contexts.append((value[0], abstract))
        offset += 4 + length
    return called, calling, contexts


def accept(called, calling, contexts, accepted_classes):
    """The A-ASSOCIATE-AC and the accepted contexts (ID -> abstract syntax)."""
    items = peer._item(0x10, b"1.2.840.10008.3.1.1.1")
    accepted = {}
    for context_id, abstract in contexts:
        result = 0 if abstract in accepted_classes else 3  # 3: abstract syntax not supported
        if result == 0:
            accepted[context_id] = abstract
        body = struct.pack(">BBBB", context_id, 0, result, 0) + peer._item(0x40, peer.IMPLICIT.encode())
        items += peer._item(0x21, body)
    user = peer._item(0x51, struct.pack(">I", peer.MAXIMUM_LENGTH)) + peer._item(0x52, b"1.2.999.7.4112.2.58.6093.98")
    items += peer._item(0x50, user)
    header = struct.pack(">HH16s16s32s", 1, 0, called, calling, b"")
    return peer.pdu(0x02, header + items), accepted


class Ended(Exception):
    """The association ended; the argument says how."""


class Association(peer.Connection):
    """The accepting end: Connection's PDU and PDV reading on an accepted socket."""

    def __init__(self, connection):
        self.socket = connection
        self.socket.settimeout(peer.TIMEOUT)
        self.pending = []

    def read_pdu(self):
        try:
            kind, body = peer.Connection.read_pdu(self)
        except peer.Closed:
            raise Ended("closed")
        if kind == 0x05:
            self.send(peer.pdu(0x06, b"\0\0\0\0"))
            raise Ended("released")
        if kind == 0x07:
            raise Ended("aborted")
        return kind, body

    def read_message(self, kind_wanted):
        """(context ID, bytes) of the next command set (kind_wanted True) or data set."""
        data, context = b"", None
        while True:
            context_id, control, fragment = self.read_pdv()
            if bool(control & peer.COMMAND) != kind_wanted:
                raise Failure("a %s PDV where the other kind was due" % ("data" if kind_wanted else "command"))
            if context is not None and context_id != context:
                raise Failure("fragments of one message on contexts %d and %d" % (context, context_id))
            context, data = context_id, data + fragment
            if control & peer.LAST:
                return context, data


def serve(connection, accepted_classes):
    association = Association(connection)
    kind, body = association.read_pdu()
    if kind != 0x01:
        raise Failure("%s opened the connection" % peer.pdu_name(kind))
    called, calling, contexts = parse_request(body)
    answer, accepted = accept(called, calling, contexts, accepted_classes)
    association.send(answer)
    while True:
        context, command_bytes = association.read_message(True)
        command = peer.decode(command_bytes)
        if command.as_int(R.CommandField)[0] != C_STORE_RQ:
            raise Failure("command field %04xH" % command.as_int(R.CommandField)[0])
        data_context, _ = association.read_message(False)
        sop_class = peer.uid(command, R.AffectedSOPClassUID)
        instance = peer.uid(command, R.AffectedSOPInstanceUID)
        if accepted.get(context) == sop_class and data_context == context:
            status = STORED
            print("stored %s %s" % (sop_class, instance), flush=True)
        else:
            status = WRONG_CONTEXT
            print("wrong context %s on context of %s" % (sop_class, accepted.get(context)), flush=True)
        response = odil.messages.CStoreResponse(command.as_int(R.MessageID)[0], status)
        response.set_affected_sop_class_uid(sop_class)
        response.set_affected_sop_instance_uid(instance)
        association.send(peer.fragments(context, peer.encode_command(response.get_command_set()), True))


def main():
    if len(sys.argv) < 4:
        print("usage: gateway_strict_store.py port count class...")
        sys.exit(2)
    port, count, accepted_classes = int(sys.argv[1]), int(sys.argv[2]), set(sys.argv[3:])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(5)
    listener.settimeout(60)
    for _ in range(count):
        connection, _ = listener.accept()
        try:
            serve(connection, accepted_classes)
        except Ended as end:
            print(end, flush=True)
        finally:
            connection.close()


peer.run(main)
