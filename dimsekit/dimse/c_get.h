// C-GET: ask a provider to send matching objects back on the same
// association, each as a C-STORE sub-operation that the requester answers
// in the SCP role (granted per storage class by role selection).
//   C-GET-RQ : (0000,0002) held UID, (0000,0100) 0010H, (0000,0110) new Message ID,
//              (0000,0700) 0000H, (0000,0800) 0102H; then the identifier
//   C-GET-RSP: (0000,0002), (0000,0200), (0000,0300) copied, (0000,0100) 8010H,
//              (0000,0120) the request's Message ID, (0000,0800) 0101H, (0000,0900) status,
//              (0000,1020..1023) remaining, completed, failed, warning sub-operations;
//              with an identifier (0000,0800) 0102H, then the identifier
// C-CANCEL-RQ: (0000,0100) 0FFFH, (0000,0120) the Message ID of the request
//              it cancels, (0000,0800) 0101H; on that request's context.
#pragma once

#include <cstdint>

#include <dimsekit/dimse/c_move.h>
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/uid.h>

namespace dimsekit {

class PDU_Service;

class CGetRQ {
 public:
  virtual ~CGetRQ() = default;
  virtual int GetUID(UID& uid) = 0;

  // The request's command set (caller owns it); null when GetUID fails.
  DICOMCommandObject* BuildRequest(UID& uid);
  // Sends the request and the identifier (empty afterwards); 1 when both
  // went out. LastMessageID is then the request's Message ID.
  int Write(PDU_Service* pdu, DICOMDataObject* identifier);
  // 1 when command is a C-GET-RQ announcing an identifier and, when pdu and
  // identifier are given, it was read from pdu.
  int Read(DICOMCommandObject* command, PDU_Service* pdu, DICOMDataObject* identifier);
  int Read(DICOMCommandObject* command);

  uint16_t LastMessageID = 0;  // of the last request built
};

class CGetRSP {
 public:
  virtual ~CGetRSP() = default;
  virtual int GetUID(UID& uid) = 0;

  // The response's command set (caller owns it); request is left as it was.
  // Null when request is absent or GetUID fails. withIdentifier: its Data
  // Set Type says an identifier follows.
  DICOMCommandObject* BuildResponse(UID& uid, DICOMCommandObject* request, uint16_t status,
                                    const MoveCounts& counts, int withIdentifier = 0);
  // Sends the response and, when given, the identifier after it (drained:
  // a final one listing failed sub-operations); 1 when every write went out.
  int Write(PDU_Service* pdu, DICOMCommandObject* request, uint16_t status, const MoveCounts& counts,
            DICOMDataObject* identifier = nullptr);
  // 1 when command is a C-GET-RSP and, when it announces a data set and pdu
  // and dataSet are given, that data set was read into dataSet.
  int Read(DICOMCommandObject* command, PDU_Service* pdu, DICOMDataObject* dataSet);
  int Read(DICOMCommandObject* command);
};

// The C-CANCEL-RQ for the request of Message ID messageID (caller owns it).
DICOMCommandObject* BuildCancelRequest(uint16_t messageID);
// Sends it on the accepted context of abstractSyntax, where the request
// went. 1 when it went out.
int WriteCancelRequest(PDU_Service* pdu, uint16_t messageID, const UID& abstractSyntax);

}  // namespace dimsekit
