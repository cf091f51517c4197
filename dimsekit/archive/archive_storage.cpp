#include <dimsekit/archive/archive_storage.h>

#include <cstdio>
#include <string>

#include <dimsekit/archive/archive_index.h>
#include <dimsekit/archive/index_record.h>
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

bool ArchiveStorage::RemovePlaced(const char* name) const {
  const std::string path = std::string(Files_.Folder()) + "/" + name;
  return std::remove(path.c_str()) == 0;
}

uint16_t ArchiveStorage::HandleStore(DICOMDataObject* dataSet, PDU_Service* pdu) {
  Last_ = StoreOutcome();
  // Read before Keep, which drains the data set.
  IndexRecord record;
  if (!dataSet || !ReadIndexRecord(*dataSet, record)) {
    // An index files instances by their UID; such an object is not kept.
    std::snprintf(Last_.ErrorComment, sizeof Last_.ErrorComment, "no SOP Instance UID: the archive cannot index it");
    Last_.Status = ProcessingFailureStatus;
    return Last_.Status;
  }
  // Kept in the syntax of the context it came on, as FolderStorage writes it.
  UID syntax;
  if (pdu && pdu->GetTransferSyntaxUID(pdu->ReceivedContextID, syntax)) record.TransferSyntax = syntax.GetBuffer();
  uint16_t status = Files_.Keep(dataSet, pdu, Last_);
  if (status != SuccessStatus) return status;
  record.File = Last_.FileName;
  if (!Index_.Add(record)) {
    const std::string reason = Index_.FailureReason();
    Last_.Status = Index_.OutOfSpace() ? StoreOutOfResourcesStatus : ProcessingFailureStatus;
    // A file without its row is an object answered failure that the next
    // start would file after all, and there may be no room for that row
    // then either. It goes, unless a row names it: then it replaced the
    // file of an instance answered Success before, which must stay.
    const bool removed = Index_.ListsFile(record.File) == 0 && RemovePlaced(Last_.FileName);
    std::snprintf(Last_.ErrorComment, sizeof Last_.ErrorComment, "%s: %s", removed ? "not indexed" : "kept, not indexed",
                  reason.c_str());
    if (removed) Last_.FileName[0] = 0;
    return Last_.Status;
  }
  return SuccessStatus;
}

}  // namespace dimsekit
