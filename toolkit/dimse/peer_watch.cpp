#include "toolkit/dimse/peer_watch.h"

#include "toolkit/dimse/command_fields.h"
#include "toolkit/dimse/command_set.h"
#include "toolkit/net/pdu_service.h"

PeerState WatchPeer(PDU_Service* pdu) {
  if (!pdu->IncomingWaiting()) return PeerQuiet;
  // Responses go on the context of the last command set read; the message
  // read here is not the one they answer.
  const uint8_t answered = pdu->CommandContextID;
  DICOMCommandObject command;
  int read = pdu->Read(&command);
  pdu->CommandContextID = answered;
  if (!read) return PeerGone;
  if (HasCommandField(&command, CCancelRQCommand)) return PeerCancelled;
  if (AnnouncesDataSet(&command)) {
    DICOMDataObject dropped;
    if (!pdu->Read(&dropped)) return PeerGone;
  }
  return PeerQuiet;
}
