// C-STORE: sending one composite object.
//   C-STORE-RQ : (0000,0002) held UID, (0000,0100) 0001H, (0000,0110) new Message ID,
//                (0000,0700) 0000H, (0000,0800) 0102H, (0000,1000) copy of the data set's (0008,0018),
//                (0000,1030) move originator title made even with a space, (0000,1031) copy of
//                the move originator Message ID element; then the data set
//   C-STORE-RSP: (0000,0002) moved, (0000,0100) 8001H, (0000,0120) the request's Message ID,
//                (0000,0200) and (0000,0300) exchanged from the request, (0000,0800) 0101H,
//                (0000,0900) status, (0000,0902) error comment when given, (0000,1000) moved
#pragma once

#include <cstdint>

#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/uid.h>

namespace dimsekit {

class PDU_Service;

class CStoreRQ {
 public:
  virtual ~CStoreRQ() = default;
  virtual int GetUID(UID& uid) = 0;

  // The request's command set for dataSet (caller owns it; dataSet is only
  // looked at), uid filled from GetUID; null when GetUID fails. The move
  // originator values are optional; the Message ID element is copied.
  DICOMCommandObject* BuildRequest(UID& uid, DICOMDataObject* dataSet, VR* moveOriginatorMessageID,
                                   const char* moveOriginatorAETitle);
  // Sends the request, then dataSet (which is empty afterwards). 1 when both
  // writes succeeded; without a data set only the command set is sent.
  int Write(PDU_Service* pdu, DICOMDataObject* dataSet, VR* moveOriginatorMessageID = nullptr,
            const char* moveOriginatorAETitle = nullptr);
  // 1 when command is a C-STORE-RQ announcing a data set and, when pdu and
  // dataSet are given, that data set was read from pdu into dataSet.
  int Read(DICOMCommandObject* command, PDU_Service* pdu, DICOMDataObject* dataSet);
  int Read(DICOMCommandObject* command);
};

class CStoreRSP {
 public:
  virtual ~CStoreRSP() = default;
  virtual int GetUID(UID& uid) = 0;

  // The response's command set (caller owns it). uid is GetUID's UID, or the
  // request's (0000,0002) when GetUID fails; null when neither is available.
  // Consumes request: it is empty afterwards. errorComment, when given and
  // not empty, says why the store failed (at most 64 characters are sent).
  DICOMCommandObject* BuildResponse(UID& uid, DICOMCommandObject* request, uint16_t status,
                                    const char* errorComment = nullptr);
  // Sends the response; 1 when it was built and went out.
  int Write(PDU_Service* pdu, DICOMCommandObject* request, uint16_t status = 0, const char* errorComment = nullptr);
  // 1 when command is a C-STORE-RSP.
  int Read(DICOMCommandObject* command);
};

}  // namespace dimsekit
