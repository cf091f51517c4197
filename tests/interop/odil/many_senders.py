"""Senders one after another and at the same time are all served.

9 odil associations back to back, each storing the CT sample and releasing,
then 5 at once from processes of their own (odil's calls block, so threads
of one process would wait on each other); each must be accepted at its first
attempt and its store answered with success.

usage: many_senders.py host port
"""

import multiprocessing
import sys

import odil

import peer
from peer import R, Failure

BACK_TO_BACK = 9
AT_ONCE = 5


def send_one(host, port):
    """"" when an association stored the CT sample, else what went wrong."""
    try:
        ct = peer.load(peer.CT_FILE)
        association = peer.odil_association(host, port, [peer.uid(ct, R.SOPClassUID)])
        answer = peer.odil_store(association, ct)
        if peer.status_of(answer) != 0:
            return "store answered with status %04xH" % peer.status_of(answer)
        association.release()
        return ""
    except (Failure, odil.Exception, OSError) as error:
        return str(error)


def send_at_once(host, port, barrier, results, index):
    try:
        barrier.wait(peer.TIMEOUT)
    except Exception:
        results.put((index, "the senders did not all start"))
        return
    results.put((index, send_one(host, port)))


def main():
    host, port = peer.host_and_port(sys.argv[1:])
    for i in range(BACK_TO_BACK):
        error = send_one(host, port)
        if error:
            raise Failure("back-to-back association %d of %d: %s" % (i + 1, BACK_TO_BACK, error))
    context = multiprocessing.get_context("fork")
    barrier, results = context.Barrier(AT_ONCE), context.Queue()
    senders = [context.Process(target=send_at_once, args=(host, port, barrier, results, i)) for i in range(AT_ONCE)]
    for sender in senders:
        sender.start()
    outcomes = {}
    try:
        for _ in senders:
            index, error = results.get(timeout=3 * peer.TIMEOUT)
            outcomes[index] = error
    except Exception:
        pass
    for sender in senders:
        sender.join(peer.TIMEOUT)
        if sender.is_alive():
            sender.kill()
            sender.join(peer.TIMEOUT)
    failed = ["%d: %s" % (i + 1, outcomes.get(i, "no outcome")) for i in range(AT_ONCE) if outcomes.get(i, "?")]
    if failed:
        raise Failure("%d of %d concurrent associations failed (%s)" % (len(failed), AT_ONCE, "; ".join(failed)))


peer.run(main)
