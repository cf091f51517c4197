// N-SET: change attributes of a managed instance.
//   RQ : (0000,0003) trimmed UID, (0000,0100) 0120H, (0000,0110) new Message ID, (0000,0800) 0102H,
//        (0000,1001) instance when given; then the modification list
//   RSP: (0000,0002) trimmed own UID, (0000,0100) 8120H, (0000,0120), (0000,0800) by data set,
//        (0000,0900) status, (0000,1000) given or copied from the request
#pragma once

#include <cstdint>

#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/uid.h>

namespace dimsekit {

class PDU_Service;

class NSetRQ {
 public:
  virtual ~NSetRQ() = default;
  virtual int GetUID(UID& uid) = 0;

  DICOMCommandObject* BuildRequest(UID& uid, const UID* instance);
  // The modification list is required; without one only the command set goes
  // out. 1 when the command set and the list went out.
  int Write(PDU_Service* pdu, DICOMDataObject* modificationList, const UID* instance);
  int Read(DICOMCommandObject* command, PDU_Service* pdu = nullptr, DICOMDataObject* dataSet = nullptr);
};

class NSetRSP {
 public:
  virtual ~NSetRSP() = default;
  virtual int GetUID(UID& uid) = 0;

  DICOMCommandObject* BuildResponse(UID& uid, DICOMCommandObject* request, const UID* instance, uint16_t status,
                                    DICOMDataObject* dataSet);
  // 1 when the command set and the data set (when given) went out.
  int Write(PDU_Service* pdu, DICOMCommandObject* request, const UID* instance, uint16_t status,
            DICOMDataObject* dataSet = nullptr);
  int Read(DICOMCommandObject* command, PDU_Service* pdu = nullptr, DICOMDataObject* dataSet = nullptr);
};

}  // namespace dimsekit
