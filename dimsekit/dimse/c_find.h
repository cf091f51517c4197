// C-FIND: a query, answered by one pending response per match and a final one.
//   C-FIND-RQ : (0000,0002) held UID, (0000,0100) 0020H, (0000,0110) new Message ID,
//               (0000,0700) 0000H, (0000,0800) 0102H; then the identifier
//   C-FIND-RSP: (0000,0002), (0000,0200), (0000,0300) copied, (0000,0100) 8020H,
//               (0000,0120) the request's Message ID, (0000,0800) 0102H with a result
//               (0101H without), (0000,0900) status; then the result, given a
//               Query/Retrieve Level (0008,0052) when it has none
#pragma once

#include <cstdint>

#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/uid.h>

namespace dimsekit {

class PDU_Service;

class CFindRQ {
 public:
  virtual ~CFindRQ() = default;
  virtual int GetUID(UID& uid) = 0;

  // The request's command set (caller owns it); null when GetUID fails.
  DICOMCommandObject* BuildRequest(UID& uid);
  // Sends the request and the identifier (empty afterwards); 1 when both went out.
  int Write(PDU_Service* pdu, DICOMDataObject* identifier);
  // 1 when command is a C-FIND-RQ announcing an identifier and, when pdu and
  // identifier are given, it was read from pdu.
  int Read(DICOMCommandObject* command, PDU_Service* pdu, DICOMDataObject* identifier);
  int Read(DICOMCommandObject* command);
};

class CFindRSP {
 public:
  virtual ~CFindRSP() = default;
  virtual int GetUID(UID& uid) = 0;

  // The response's command set (caller owns it); request is left as it was.
  // With a result lacking (0008,0052), one holding level (made even with a
  // zero byte) is added to the result. Null when request is absent or GetUID fails.
  DICOMCommandObject* BuildResponse(UID& uid, DICOMCommandObject* request, uint16_t status,
                                    DICOMDataObject* result, const char* level);
  // Sends the response and the result when given (drained); 1 when it was
  // built and both went out.
  int Write(PDU_Service* pdu, DICOMCommandObject* request, uint16_t status, DICOMDataObject* result,
            const char* level);
  // Short form: a result goes out pending (FF00H), no result means the final 0000H.
  int Write(PDU_Service* pdu, DICOMCommandObject* request, DICOMDataObject* result, const char* level);
  // 1 when command is a C-FIND-RSP and, when it announces a data set and pdu
  // and result are given, that data set was read into result.
  int Read(DICOMCommandObject* command, PDU_Service* pdu, DICOMDataObject* result);
  int Read(DICOMCommandObject* command);
};

// Adds (0008,0052) holding level to result when it has none (and level is given).
void AddQueryLevel(DICOMDataObject* result, const char* level);

}  // namespace dimsekit
