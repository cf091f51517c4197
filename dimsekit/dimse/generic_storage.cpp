/*
 * Gives a storage provider that tests no SOP class its default hooks, and hands complete calls to
 * AnswerStore with itself as the provider.
 */
#include <dimsekit/dimse/generic_storage.h>

#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/standard_storage.h>

namespace dimsekit {

int GenericStorage::GetUID(UID&) { return 0; }

// Accepts without touching the data set; keeping an object takes an override.
uint16_t GenericStorage::HandleStore(DICOMDataObject*, PDU_Service*) { return SuccessStatus; }

const char* GenericStorage::GetErrorComment() { return nullptr; }

int GenericStorage::Read(PDU_Service* pdu, DICOMCommandObject* command, DICOMDataObject* dataSet) {
  if (!pdu || !command || !dataSet) return 0;
  return AnswerStore(*this, pdu, command, dataSet);
}

}  // namespace dimsekit
