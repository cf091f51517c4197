// N-EVENT-REPORT: a provider tells the user of an event on a managed instance.
//   RQ : (0000,0002) trimmed UID, (0000,0100) 0100H, (0000,0110) new Message ID,
//        (0000,0800) 0102H with event information (0101H without), (0000,1000) instance
//        when given, (0000,1002) event type ID; then the event information
//   RSP: (0000,0002) trimmed own UID, (0000,0100) 8100H, (0000,0120), (0000,0800) by data set,
//        (0000,0900) status, (0000,1000) given or copied from the request, (0000,1002) event type ID
#pragma once

#include <cstdint>

#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/uid.h>

namespace dimsekit {

class PDU_Service;

class NEventReportRQ {
 public:
  virtual ~NEventReportRQ() = default;
  virtual int GetUID(UID& uid) = 0;

  // Caller owns the result; null when GetUID fails.
  DICOMCommandObject* BuildRequest(UID& uid, DICOMDataObject* eventInformation, const UID* instance,
                                   uint16_t eventTypeID);
  // 1 when the command set and the event information (when given) went out.
  int Write(PDU_Service* pdu, DICOMDataObject* eventInformation, const UID* instance, uint16_t eventTypeID);
  int Write(PDU_Service* pdu, const UID* instance, uint16_t eventTypeID);
  // 1 when command is an N-EVENT-REPORT-RQ and an announced data set (given pdu and dataSet) was read.
  int Read(DICOMCommandObject* command, PDU_Service* pdu = nullptr, DICOMDataObject* dataSet = nullptr);
};

class NEventReportRSP {
 public:
  virtual ~NEventReportRSP() = default;
  virtual int GetUID(UID& uid) = 0;

  // Caller owns the result; null when request is absent or GetUID fails.
  DICOMCommandObject* BuildResponse(UID& uid, DICOMCommandObject* request, const UID* instance, uint16_t status,
                                    uint16_t eventTypeID, DICOMDataObject* dataSet);
  // 1 when the command set and the data set (when given) went out.
  int Write(PDU_Service* pdu, DICOMCommandObject* request, const UID* instance, uint16_t status,
            uint16_t eventTypeID, DICOMDataObject* dataSet);
  // Short form with status 0000H.
  int Write(PDU_Service* pdu, DICOMCommandObject* request, const UID* instance, uint16_t eventTypeID,
            DICOMDataObject* dataSet = nullptr);
  int Read(DICOMCommandObject* command, PDU_Service* pdu = nullptr, DICOMDataObject* dataSet = nullptr);
};

}  // namespace dimsekit
