// N-CREATE: create a managed instance.
//   RQ : (0000,0002) trimmed UID, (0000,0100) 0140H, (0000,0110) new Message ID,
//        (0000,0800) 0102H with an attribute list (0101H without), (0000,1000) instance when given;
//        then the attribute list
//   RSP: (0000,0002) trimmed own UID, (0000,0100) 8140H, (0000,0120), (0000,0800) by data set,
//        (0000,0900) status, (0000,1000) given or copied from the request
#pragma once

#include <cstdint>

#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/uid.h>

namespace dimsekit {

class PDU_Service;

class NCreateRQ {
 public:
  virtual ~NCreateRQ() = default;
  virtual int GetUID(UID& uid) = 0;

  DICOMCommandObject* BuildRequest(UID& uid, DICOMDataObject* attributeList, const UID* instance);
  // 1 when the command set and the attribute list (when given) went out.
  int Write(PDU_Service* pdu, DICOMDataObject* attributeList, const UID* instance);
  int Write(PDU_Service* pdu, const UID* instance);
  int Read(DICOMCommandObject* command, PDU_Service* pdu = nullptr, DICOMDataObject* dataSet = nullptr);
};

class NCreateRSP {
 public:
  virtual ~NCreateRSP() = default;
  virtual int GetUID(UID& uid) = 0;

  DICOMCommandObject* BuildResponse(UID& uid, DICOMCommandObject* request, const UID* instance, uint16_t status,
                                    DICOMDataObject* dataSet);
  // 1 when the command set and the data set (when given) went out.
  int Write(PDU_Service* pdu, DICOMCommandObject* request, const UID* instance, uint16_t status,
            DICOMDataObject* dataSet = nullptr);
  int Read(DICOMCommandObject* command, PDU_Service* pdu = nullptr, DICOMDataObject* dataSet = nullptr);
};

}  // namespace dimsekit
