// N-DELETE: delete a managed instance. Neither message carries a data set.
//   RQ : (0000,0003) trimmed UID, (0000,0100) 0150H, (0000,0110) new Message ID, (0000,0800) 0101H,
//        (0000,1001) instance when given
//   RSP: (0000,0002) trimmed own UID, (0000,0100) 8150H, (0000,0120), (0000,0800) 0101H,
//        (0000,0900) status, (0000,1000) given or copied from the request
#pragma once

#include <cstdint>

#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/uid.h>

namespace dimsekit {

class PDU_Service;

class NDeleteRQ {
 public:
  virtual ~NDeleteRQ() = default;
  virtual int GetUID(UID& uid) = 0;

  DICOMCommandObject* BuildRequest(UID& uid, const UID* instance);
  // 1 when the command set went out.
  int Write(PDU_Service* pdu, const UID* instance);
  // 1 when command is an N-DELETE-RQ.
  int Read(DICOMCommandObject* command, PDU_Service* pdu = nullptr);
};

class NDeleteRSP {
 public:
  virtual ~NDeleteRSP() = default;
  virtual int GetUID(UID& uid) = 0;

  DICOMCommandObject* BuildResponse(UID& uid, DICOMCommandObject* request, const UID* instance, uint16_t status);
  // 1 when the command set went out.
  int Write(PDU_Service* pdu, DICOMCommandObject* request, const UID* instance, uint16_t status);
  // 1 when command is an N-DELETE-RSP.
  int Read(DICOMCommandObject* command, PDU_Service* pdu = nullptr);
};

}  // namespace dimsekit
