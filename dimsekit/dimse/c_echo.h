// C-ECHO: the verification message pair.
//   C-ECHO-RQ : (0000,0002) held UID, (0000,0100) 0030H, (0000,0110) new Message ID, (0000,0800) 0101H
//   C-ECHO-RSP: (0000,0002) and (0000,0800) moved from the request, (0000,0100) 8030H,
//               (0000,0120) the request's (0000,0110) moved and re-tagged, (0000,0900) status,
//               plus one extra element of the caller's
#pragma once

#include <cstdint>

#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/uid.h>

namespace dimsekit {

class PDU_Service;

class CEchoRQ {
 public:
  virtual ~CEchoRQ() = default;
  // Fills uid with the SOP class UID of the echo; non-zero on success.
  virtual int GetUID(UID& uid) = 0;

  // The request's command set (caller owns it), with uid filled from GetUID;
  // null when GetUID fails. Draws a Message ID.
  DICOMCommandObject* BuildRequest(UID& uid);
  // Sends the request; 1 when it went out.
  int Write(PDU_Service* pdu);
  // 1 when command is a C-ECHO-RQ.
  int Read(DICOMCommandObject* command);
};

class CEchoRSP {
 public:
  virtual ~CEchoRSP() = default;
  virtual int GetUID(UID& uid) = 0;

  // The response's command set (caller owns it). Consumes request: its kept
  // elements move into the response and the rest is deleted, so request is
  // empty afterwards. extra (optional) belongs to the response, or is deleted
  // when no response is built. Null when request is absent or GetUID fails.
  DICOMCommandObject* BuildResponse(UID& uid, DICOMCommandObject* request, uint16_t status, VR* extra);
  // Sends the response; 1 when it was built and went out.
  int Write(PDU_Service* pdu, DICOMCommandObject* request, uint16_t status = 0, VR* extra = nullptr);
  // 1 when command is a C-ECHO-RSP.
  int Read(DICOMCommandObject* command);
};

}  // namespace dimsekit
