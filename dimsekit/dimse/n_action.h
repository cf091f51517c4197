// N-ACTION: ask a provider to perform an action on a managed instance.
//   RQ : (0000,0003) trimmed UID, (0000,0100) 0130H, (0000,0110) new Message ID,
//        (0000,0800) 0102H with action information (0101H without), (0000,1001) instance
//        when given, (0000,1008) action type ID; then the action information
//   RSP: (0000,0002) trimmed own UID, (0000,0100) 8130H, (0000,0120), (0000,0800) by data set,
//        (0000,0900) status, (0000,1000) given or copied from the request, (0000,1008) action type ID
// Note the response's argument order: action type ID before status.
#pragma once

#include <cstdint>

#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/uid.h>

namespace dimsekit {

class PDU_Service;

class NActionRQ {
 public:
  virtual ~NActionRQ() = default;
  virtual int GetUID(UID& uid) = 0;

  DICOMCommandObject* BuildRequest(UID& uid, DICOMDataObject* actionInformation, const UID* instance,
                                   uint16_t actionTypeID);
  // 1 when the command set and the action information (when given) went out.
  int Write(PDU_Service* pdu, DICOMDataObject* actionInformation, const UID* instance, uint16_t actionTypeID);
  int Write(PDU_Service* pdu, const UID* instance, uint16_t actionTypeID);
  int Read(DICOMCommandObject* command, PDU_Service* pdu = nullptr, DICOMDataObject* dataSet = nullptr);
};

class NActionRSP {
 public:
  virtual ~NActionRSP() = default;
  virtual int GetUID(UID& uid) = 0;

  DICOMCommandObject* BuildResponse(UID& uid, DICOMCommandObject* request, const UID* instance,
                                    uint16_t actionTypeID, uint16_t status, DICOMDataObject* dataSet);
  // 1 when the command set and the data set (when given) went out.
  int Write(PDU_Service* pdu, DICOMCommandObject* request, const UID* instance, uint16_t actionTypeID,
            uint16_t status, DICOMDataObject* dataSet = nullptr);
  int Read(DICOMCommandObject* command, PDU_Service* pdu = nullptr, DICOMDataObject* dataSet = nullptr);
};

}  // namespace dimsekit
