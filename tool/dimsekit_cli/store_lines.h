// What receive and archive do and say for each C-STORE-RQ: the store is
// read and kept through the association's storage, then said in one line,
//   kept 1.2.3.4 from STORESCU: CTImageStorage, 5234 bytes, ExplicitVRLittleEndian
// on standard output (with ", as NAME" when the file is not named by the
// instance UID), or on standard error
//   not kept 1.2.3.4 from STORESCU: A700H (Refused: Out of Resources): <Error Comment>
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <dimsekit/dimse/c_store.h>
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/uid.h>

namespace dimsekit {
class PDU_Service;
}  // namespace dimsekit

namespace dimsekit::tool::cli {

// The object a store names, read before it is kept (keeping may empty the data set).
class StoreLine {
 public:
  StoreLine(DICOMDataObject* dataSet, PDU_Service* pdu);
  // Says the line for status; fileName in folder is the kept file. Sets
  // anyFailed for a status other than Success.
  void Say(uint16_t status, const std::string& calling, const std::string& folder, const char* fileName,
           const char* errorComment, std::atomic<bool>& anyFailed) const;

 private:
  UID sopClass_, instance_, syntax_;
};

// After a store's Read failed: a data set that arrived whole but cannot be
// decoded is answered CannotUnderstand and said, and the association goes
// on (true); otherwise the association ended (false).
bool AnswerUndecodableStore(PDU_Service& pdu, DICOMCommandObject& command, CStoreRSP& response,
                            const std::string& calling, std::atomic<bool>& anyFailed);

// Reads one C-STORE-RQ through storage (a StandardStorage or GenericStorage),
// whose HandleStore keeps and says it. False when the association ended.
template <class Storage>
bool ServeStore(PDU_Service& pdu, DICOMCommandObject& command, Storage& storage, const std::string& calling,
                std::atomic<bool>& anyFailed) {
  DICOMDataObject dataSet;
  return storage.Read(&pdu, &command, &dataSet) ||
         AnswerUndecodableStore(pdu, command, storage, calling, anyFailed);
}

}  // namespace dimsekit::tool::cli
