// N-GET: read attributes of a managed instance.
//   RQ : (0000,0003) trimmed UID, (0000,0100) 0110H, (0000,0110) new Message ID, (0000,0800) 0101H,
//        (0000,1001) instance when given, (0000,1005) the tags asked for, 4 bytes each
//        (group, element), length 0 when none
//   RSP: (0000,0002) trimmed own UID, (0000,0100) 8110H, (0000,0120), (0000,0800) by data set,
//        (0000,0900) status, (0000,1000) given or copied from the request; then the attributes
#pragma once

#include <cstdint>

#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/uid.h>

namespace dimsekit {

class PDU_Service;

class NGetRQ {
 public:
  virtual ~NGetRQ() = default;
  virtual int GetUID(UID& uid) = 0;

  // Caller owns the result; null when GetUID fails. The tags of
  // attributeList's elements form (0000,1005); attributeList keeps them.
  DICOMCommandObject* BuildRequest(UID& uid, DICOMObject* attributeList, const UID* instance);
  // 1 when the command set went out.
  int Write(PDU_Service* pdu, DICOMObject* attributeList, const UID* instance);
  // 1 when command is an N-GET-RQ; the tags of its (0000,1005) become empty
  // elements of attributeList when one is given.
  int Read(DICOMCommandObject* command, PDU_Service* pdu = nullptr, DICOMObject* attributeList = nullptr);
};

class NGetRSP {
 public:
  virtual ~NGetRSP() = default;
  virtual int GetUID(UID& uid) = 0;

  DICOMCommandObject* BuildResponse(UID& uid, DICOMCommandObject* request, const UID* instance, uint16_t status,
                                    DICOMDataObject* dataSet);
  // 1 when the command set and the data set (when given) went out.
  int Write(PDU_Service* pdu, DICOMCommandObject* request, const UID* instance, uint16_t status,
            DICOMDataObject* dataSet = nullptr);
  int Read(DICOMCommandObject* command, PDU_Service* pdu = nullptr, DICOMDataObject* dataSet = nullptr);
};

}  // namespace dimsekit
