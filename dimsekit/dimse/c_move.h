// C-MOVE: ask a provider to send matching objects to a third application entity.
//   C-MOVE-RQ : (0000,0002) held UID, (0000,0100) 0021H, (0000,0110) new Message ID,
//               (0000,0600) destination, 16 bytes space-filled, (0000,0700) 0000H,
//               (0000,0800) 0102H; then the identifier
//   C-MOVE-RSP: (0000,0002), (0000,0200), (0000,0300) copied, (0000,0100) 8021H,
//               (0000,0120) the request's Message ID, (0000,0800) 0101H, (0000,0900) status,
//               (0000,1020..1023) remaining, completed, failed, warning sub-operations;
//               with an identifier (a final one listing failed sub-operations)
//               (0000,0800) 0102H, then the identifier
#pragma once

#include <cstdint>

#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/uid.h>

namespace dimsekit {

class PDU_Service;

class CMoveRQ {
 public:
  virtual ~CMoveRQ() = default;
  virtual int GetUID(UID& uid) = 0;

  // The request's command set (caller owns it); null when GetUID fails or
  // destination is absent. At most 16 characters of destination are used.
  DICOMCommandObject* BuildRequest(UID& uid, const char* destination);
  // Sends the request and the identifier (empty afterwards); 1 when both went out.
  int Write(PDU_Service* pdu, DICOMDataObject* identifier, const char* destination);
  // 1 when command is a C-MOVE-RQ announcing an identifier and, when pdu and
  // identifier are given, it was read from pdu.
  int Read(DICOMCommandObject* command, PDU_Service* pdu, DICOMDataObject* identifier);
  int Read(DICOMCommandObject* command);
};

// The sub-operation counts of a C-MOVE response.
struct MoveCounts {
  uint16_t Remaining;
  uint16_t Completed;
  uint16_t Failed;
  uint16_t Warning;
};

// The command set of a C-MOVE-RSP or C-GET-RSP (commandField) answering
// request, with the class UID, the request's initiator and receiver, the
// status and the counts (caller owns it; null without a request).
DICOMCommandObject* BuildRetrieveResponse(DICOMCommandObject* request, uint16_t commandField, uint16_t status,
                                          const MoveCounts& counts, int withIdentifier);

class CMoveRSP {
 public:
  virtual ~CMoveRSP() = default;
  virtual int GetUID(UID& uid) = 0;

  // The response's command set (caller owns it); request is left as it was.
  // Null when request is absent or GetUID fails. withIdentifier: its Data
  // Set Type says an identifier follows.
  DICOMCommandObject* BuildResponse(UID& uid, DICOMCommandObject* request, uint16_t status,
                                    const MoveCounts& counts, int withIdentifier = 0);
  // Sends the response (never a data set); 1 when it was built and went out.
  int Write(PDU_Service* pdu, DICOMCommandObject* request, uint16_t status, uint16_t remaining,
            uint16_t completed, uint16_t failed, uint16_t warning);
  // Sends the response and, when given, the identifier after it (drained);
  // 1 when every write went out.
  int Write(PDU_Service* pdu, DICOMCommandObject* request, uint16_t status, const MoveCounts& counts,
            DICOMDataObject* identifier);
  // 1 when command is a C-MOVE-RSP and, when it announces a data set and pdu
  // and dataSet are given, that data set was read into dataSet.
  int Read(DICOMCommandObject* command, PDU_Service* pdu, DICOMDataObject* dataSet);
  int Read(DICOMCommandObject* command);
};

}  // namespace dimsekit
