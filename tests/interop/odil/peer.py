"""Test peer shared by the odil scripts.

odil encodes and decodes the command sets and data sets and runs whole
associations where its own API suffices. Where a test must choose the
presentation context of a request, see the context of each answer PDV or
send PDVs that no conforming peer sends, the association runs on a plain
socket whose PDUs are built here. Every socket operation has a time-out.

Scripts print one line saying what went wrong and exit 1 on failure (0 on
success, 2 on a usage or setup error); Failure carries that line.
"""

import io
import os
import socket
import struct
import sys

import odil

R = odil.registry


def text(value):
    return value.decode() if isinstance(value, bytes) else value


IMPLICIT = text(R.ImplicitVRLittleEndian)
EXPLICIT_LITTLE = text(R.ExplicitVRLittleEndian)
EXPLICIT_BIG = text(R.ExplicitVRBigEndian)
VERIFICATION = text(R.Verification)

TIMEOUT = 10.0
# The maximum P-DATA-TF length the toolkit advertises in its associations.
MAXIMUM_LENGTH = 131072

SOURCE_DIR = os.path.dirname(os.path.abspath(__file__))
CT_FILE = os.path.normpath(os.path.join(SOURCE_DIR, "..", "..", "data", "ct_implicit.dcm"))
PYDICOM_SAMPLES = "/usr/lib/python3/dist-packages/pydicom/data/test_files"
MR_FILE = os.path.join(PYDICOM_SAMPLES, "MR_small.dcm")
LARGE_CT_FILE = os.path.join(PYDICOM_SAMPLES, "CT_small.dcm")

COMMAND = 0x01
LAST = 0x02

C_STORE_RSP, C_ECHO_RSP = 0x8001, 0x8030
NO_DATA_SET = 0x0101


class Failure(Exception):
    pass


class Closed(Exception):
    """The peer closed the connection."""


def run(main):
    """Calls main() and turns its outcome into the exit code."""
    try:
        main()
    except Failure as failure:
        print(failure)
        sys.exit(1)
    except Closed:
        print("the peer closed the connection")
        sys.exit(1)
    except odil.Exception as error:
        print("odil: %s" % error)
        sys.exit(1)
    except OSError as error:
        print("socket: %s" % error)
        sys.exit(1)


def host_and_port(arguments):
    if len(arguments) < 2:
        print("usage: %s host port [case]" % os.path.basename(sys.argv[0]))
        sys.exit(2)
    return arguments[0], int(arguments[1])


# ---- data sets and command sets through odil ----

def load(path):
    """The data set of a file."""
    with odil.open(path) as stream:
        return odil.Reader.read_file(stream)[1]


def uid(data_set, tag):
    return text(data_set.as_string(tag)[0]).rstrip("\0 ")


def encode(data_set, transfer_syntax=IMPLICIT, group_length=False):
    buffer = io.BytesIO()
    stream = odil.iostream(buffer)  # the writer keeps no reference of its own
    odil.Writer(stream, transfer_syntax, use_group_length=group_length).write_data_set(data_set)
    del stream
    return buffer.getvalue()


def decode(data, transfer_syntax=IMPLICIT):
    stream = odil.iostream(io.BytesIO(data))
    return odil.Reader(stream, transfer_syntax, False).read_data_set()


def encode_command(command_set):
    """Command sets travel implicit VR little endian with their group length."""
    return encode(command_set, IMPLICIT, True)


def store_command(message_id, sop_class, instance, data_set_type=None):
    """A C-STORE-RQ command set; odil builds it only beside a data set."""
    placeholder = odil.DataSet()
    placeholder.add(R.SOPClassUID, odil.Value.Strings([sop_class.encode()]))
    command = odil.messages.CStoreRequest(message_id, sop_class, instance, 0, placeholder).get_command_set()
    if data_set_type is not None:
        command.add(R.CommandDataSetType, odil.Value.Integers([data_set_type]))
    return encode_command(command)


def echo_command(message_id):
    return encode_command(odil.messages.CEchoRequest(message_id, VERIFICATION).get_command_set())


# ---- PDUs by hand ----

def _item(kind, body):
    return struct.pack(">BBH", kind, 0, len(body)) + body


def associate_rq(contexts, called=b"DICOM", calling=b"ODIL"):
    """contexts: (id, abstract syntax, [transfer syntaxes]) in proposal order."""
    items = _item(0x10, b"1.2.840.10008.3.1.1.1")
    for context_id, abstract, syntaxes in contexts:
        body = struct.pack(">BBBB", context_id, 0, 0, 0) + _item(0x30, abstract.encode())
        for syntax in syntaxes:
            body += _item(0x40, syntax.encode())
        items += _item(0x20, body)
    user = _item(0x51, struct.pack(">I", MAXIMUM_LENGTH)) + _item(0x52, b"1.2.999.7.4112.2.58.6093.99")
    items += _item(0x50, user)
    header = struct.pack(">HH16s16s32s", 1, 0, called.ljust(16), calling.ljust(16), b"")
    return pdu(0x01, header + items)


def pdu(kind, body):
    return struct.pack(">BBI", kind, 0, len(body)) + body


def pdv(context_id, control, fragment):
    return struct.pack(">IBB", len(fragment) + 2, context_id, control) + fragment


def p_data(*pdvs):
    return pdu(0x04, b"".join(pdvs))


def fragments(context_id, data, command, size=4096):
    """The PDUs of one message: fragments of at most size bytes, one PDV each."""
    control = COMMAND if command else 0
    parts = [data[i:i + size] for i in range(0, len(data), size)] or [b""]
    return b"".join(p_data(pdv(context_id, control | (LAST if i == len(parts) - 1 else 0), part))
                    for i, part in enumerate(parts))


def message(context_id, command, data_set=None):
    out = fragments(context_id, command, True)
    if data_set is not None:
        out += fragments(context_id, data_set, False)
    return out


RELEASE_RQ = pdu(0x05, b"\0\0\0\0")
PDU_NAMES = {0x01: "A-ASSOCIATE-RQ", 0x02: "A-ASSOCIATE-AC", 0x03: "A-ASSOCIATE-RJ", 0x04: "P-DATA-TF",
             0x05: "A-RELEASE-RQ", 0x06: "A-RELEASE-RP", 0x07: "A-ABORT"}


def pdu_name(kind):
    return PDU_NAMES.get(kind, "PDU type %02xH" % kind)


class Connection:
    """An association on a plain socket."""

    def __init__(self, host, port, contexts):
        self.socket = socket.create_connection((host, port), timeout=TIMEOUT)
        self.socket.settimeout(TIMEOUT)
        self.pending = []  # PDVs of a P-DATA-TF PDU not handed out yet
        self.send(associate_rq(contexts))
        kind, body = self.read_pdu()
        if kind != 0x02:
            raise Failure("association answered with %s instead of A-ASSOCIATE-AC" % pdu_name(kind))
        self.accepted = {}  # context ID -> accepted transfer syntax
        offset = 68
        while offset + 4 <= len(body):
            item, length = body[offset], struct.unpack(">H", body[offset + 2:offset + 4])[0]
            value = body[offset + 4:offset + 4 + length]
            if item == 0x21 and value[2] == 0:
                self.accepted[value[0]] = text(value[8:]).rstrip("\0 ")
            offset += 4 + length

    def send(self, data):
        self.socket.sendall(data)

    def _exactly(self, count):
        data = b""
        while len(data) < count:
            try:
                chunk = self.socket.recv(count - len(data))
            except (ConnectionResetError, BrokenPipeError):
                chunk = b""
            except socket.timeout:
                raise Failure("nothing received from the peer within %g s" % TIMEOUT)
            if not chunk:
                raise Closed()
            data += chunk
        return data

    def read_pdu(self):
        kind, _, length = struct.unpack(">BBI", self._exactly(6))
        return kind, self._exactly(length)

    def read_pdv(self):
        """(context ID, control header, fragment) of the next PDV."""
        while not self.pending:
            kind, body = self.read_pdu()
            if kind != 0x04:
                raise Failure("%s received where P-DATA-TF was expected" % pdu_name(kind))
            offset = 0
            while offset < len(body):
                length = struct.unpack(">I", body[offset:offset + 4])[0]
                self.pending.append((body[offset + 4], body[offset + 5], body[offset + 6:offset + 4 + length]))
                offset += 4 + length
        return self.pending.pop(0)

    def read_command(self):
        """(context ID, command set) of the next message, which must be a command set
        whose fragments all travel on one context."""
        data, context = b"", None
        while True:
            context_id, control, fragment = self.read_pdv()
            if not control & COMMAND:
                raise Failure("data PDV on context %d where a command set was expected" % context_id)
            if context is not None and context_id != context:
                raise Failure("fragments of one command set on contexts %d and %d" % (context, context_id))
            context, data = context_id, data + fragment
            if control & LAST:
                return context, decode(data)

    def release(self):
        self.send(RELEASE_RQ)
        kind, _ = self.read_pdu()
        if kind != 0x06:
            raise Failure("release answered with %s" % pdu_name(kind))
        self.socket.close()

    def outcome(self):
        """How the peer reacts to what was sent: "aborted", "closed", or what it
        sent instead."""
        try:
            kind, body = self.read_pdu()
        except Closed:
            return "closed"
        if kind == 0x07:
            return "aborted"
        if kind == 0x04:
            length = struct.unpack(">I", body[0:4])[0]
            context_id, control, fragment = body[4], body[5], body[6:4 + length]
            if control & COMMAND and control & LAST:
                answer = decode(fragment)
                return ("answered with command field %04xH, status %04xH on context %d"
                        % (answer.as_int(R.CommandField)[0],
                           answer.as_int(R.Status)[0] if answer.has(R.Status) else 0, context_id))
            return "answered with a P-DATA-TF PDU on context %d" % context_id
        return "sent %s instead of aborting" % pdu_name(kind)

    def close(self):
        try:
            self.socket.close()
        except OSError:
            pass


def status_of(answer):
    return answer.as_int(R.Status)[0]


def check_store_answer(context, answer, request_context, message_id, status, sop_class=None, instance=None):
    """An answer to the C-STORE-RQ with message_id sent on request_context;
    with the request's Affected UIDs when they are given."""
    field = answer.as_int(R.CommandField)[0]
    if field != C_STORE_RSP:
        raise Failure("command field %04xH answers a C-STORE-RQ" % field)
    if context != request_context:
        raise Failure("response on context %d for a request on %d" % (context, request_context))
    responded = answer.as_int(R.MessageIDBeingRespondedTo)[0]
    if responded != message_id:
        raise Failure("response to message %d for request %d" % (responded, message_id))
    check_status_and_uids(answer, sop_class, instance, status)


def check_status_and_uids(answer, sop_class, instance, status):
    """The answer's status, and its Affected UIDs unless sop_class is None."""
    if status_of(answer) != status:
        raise Failure("status %04xH where %04xH was expected" % (status_of(answer), status))
    if sop_class is None:
        return
    for tag, name, expected in ((R.AffectedSOPClassUID, "Affected SOP Class UID", sop_class),
                                (R.AffectedSOPInstanceUID, "Affected SOP Instance UID", instance)):
        if not answer.has(tag):
            raise Failure("status %04xH answer carries no %s" % (status, name))
        if uid(answer, tag) != expected:
            raise Failure("%s %s in the answer, %s in the request" % (name, uid(answer, tag), expected))


# ---- whole associations through odil ----

def odil_association(host, port, abstract_syntaxes):
    """An odil association proposing each abstract syntax with implicit VR
    little endian."""
    Context = odil.AssociationParameters.PresentationContext
    contexts = [Context(2 * i + 1, syntax, [IMPLICIT], Context.Role.Unspecified)
                for i, syntax in enumerate(abstract_syntaxes)]
    parameters = odil.AssociationParameters()
    parameters.set_calling_ae_title("ODIL")
    parameters.set_called_ae_title("DICOM")
    parameters.set_presentation_contexts(contexts)
    association = odil.Association()
    association.set_peer_host(host)
    association.set_peer_port(port)
    association.set_tcp_timeout(TIMEOUT)
    association.set_parameters(parameters)
    try:
        association.associate()
    except odil.Exception as error:
        raise Failure("odil could not associate: %s" % error)
    return association


def odil_store(association, data_set):
    """Sends data_set in a C-STORE-RQ and returns the answer's command set."""
    sop_class, instance = uid(data_set, R.SOPClassUID), uid(data_set, R.SOPInstanceUID)
    request = odil.messages.CStoreRequest(association.next_message_id(), sop_class, instance, 0, data_set)
    association.send_message(request, sop_class)
    return association.receive_message().get_command_set()


def served_afterwards(host, port):
    """A good store on a new association is answered with success: the
    server is still up."""
    ct = load(CT_FILE)
    association = odil_association(host, port, [uid(ct, R.SOPClassUID)])
    answer = odil_store(association, ct)
    if status_of(answer) != 0:
        raise Failure("the next association's store was answered with status %04xH" % status_of(answer))
    association.release()
