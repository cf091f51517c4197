#include <dimsekit/dimse/peer_watch.h>

#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

PeerState WatchPeer(PDU_Service* pdu) {
  if (!pdu->IncomingWaiting()) return PeerQuiet;
  // Responses go on the context of the last command set read; the message
  // read here is not the one they answer. Its own context holds until its
  // data set, if any, has been read with it.
  const uint8_t answered = pdu->CommandContextID;
  PeerState state = PeerQuiet;
  DICOMCommandObject command;
  if (!pdu->Read(&command)) {
    state = PeerGone;
  } else if (HasCommandField(&command, CCancelRQCommand)) {
    state = PeerCancelled;
  } else if (AnnouncesDataSet(&command)) {
    DICOMDataObject dropped;
    if (!pdu->Read(&dropped)) state = PeerGone;
  }
  pdu->CommandContextID = answered;
  return state;
}

}  // namespace dimsekit
