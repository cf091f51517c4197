// StandardRetrieve as C-GET user: the request goes out on the C-GET class,
// and until its final C-GET-RSP every C-STORE-RQ that arrives on the same
// association is stored through the caller's storage provider and answered.
//   user  C-GET-RQ + identifier ->
//         <- C-STORE-RQ + data set     C-STORE-RSP ->     (once per object)
//         <- C-GET-RSP FF00H (counts)                     (after each)
//         <- C-GET-RSP final
#include <memory>

#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/dimse/standard_retrieve.h>
#include <dimsekit/dimse/standard_storage.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

namespace {

// Answers a store whose data set cannot be kept here with status alone.
class RefusingStore : public CStoreRSP {
 public:
  int GetUID(UID&) override { return 0; }  // the answer names the request's class
};

// Stores one arriving C-STORE-RQ through storage and answers it. 0 when the
// association ended on the way.
int AnswerSubOperation(PDU_Service* pdu, DICOMCommandObject* command, StandardStorage* storage) {
  DICOMDataObject dataSet;
  int read = AnnouncesDataSet(command) && pdu->Read(&dataSet);
  if (!read && !pdu->DecodeFailed) return 0;
  if (!storage || !read) {
    RefusingStore refusal;
    refusal.Write(pdu, command, storage ? CannotUnderstandStatus : SOPClassNotSupportedStatus);
    return 1;
  }
  uint16_t status = storage->HandleStore(&dataSet, pdu);
  storage->CStoreRSP::Write(pdu, command, status, storage->GetErrorComment());
  return 1;
}

class GetRequest : public CGetRQ {
 public:
  explicit GetRequest(const UID& getClass) : Class(getClass) {}
  int GetUID(UID& uid) override {
    uid = Class;
    return 1;
  }

 private:
  UID Class;
};

}  // namespace

int StandardRetrieve::Get(PDU_Service* pdu, DICOMDataObject* identifier, StandardStorage* storage) {
  ForgetFailedInstances();
  UID getClass;
  if (!pdu || !GetGetClassUID(getClass)) return 0;
  GetRequest request(getClass);
  if (!request.Write(pdu, identifier)) return 0;
  GetMessageID = request.LastMessageID;
  RetrieveResponse(nullptr, identifier);
  for (;;) {
    DICOMCommandObject response;
    if (!pdu->Read(&response)) return 0;
    if (HasCommandField(&response, CStoreRQCommand)) {
      if (!AnswerSubOperation(pdu, &response, storage)) return 0;
      continue;
    }
    if (!HasCommandField(&response, CGetRSPCommand)) return 0;
    if (AnnouncesDataSet(&response)) {
      DICOMDataObject dataSet;
      if (!pdu->Read(&dataSet)) return 0;
      TakeFailedInstances(&response, &dataSet);
      RetrieveResponse(&response, &dataSet);
    } else {
      RetrieveResponse(&response, nullptr);
    }
    uint16_t status = response.GetUInt16(CommandGroup, StatusElement);
    if (IsPendingStatus(status)) continue;
    return IsSuccessStatus(status);
  }
}

int StandardRetrieve::CancelGet(PDU_Service* pdu) {
  UID getClass;
  if (!pdu || !GetGetClassUID(getClass)) return 0;
  return WriteCancelRequest(pdu, GetMessageID, getClass);
}

}  // namespace dimsekit
