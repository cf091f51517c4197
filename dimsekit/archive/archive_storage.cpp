#include <dimsekit/archive/archive_storage.h>

#include <cstdio>

#include <dimsekit/archive/archive_index.h>
#include <dimsekit/archive/index_record.h>
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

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
    std::snprintf(Last_.ErrorComment, sizeof Last_.ErrorComment, "kept, not indexed: %s",
                  Index_.FailureReason().c_str());
    Last_.Status = ProcessingFailureStatus;
    return Last_.Status;
  }
  return SuccessStatus;
}

}  // namespace dimsekit
