/*
 * Storage service without a UID of its own, whose HandleStore reports success without touching the
 * data set; Read delegates to AnswerStore once all three pointers are present.
 */
#include "toolkit/dimse/generic_storage.h"

#include "toolkit/dimse/command_fields.h"
#include "toolkit/dimse/standard_storage.h"

int GenericStorage::GetUID(UID&) { return 0; }

uint16_t GenericStorage::HandleStore(DICOMDataObject*, PDU_Service*) { return SuccessStatus; }

int GenericStorage::Read(PDU_Service* pdu, DICOMCommandObject* command, DICOMDataObject* dataSet) {
  if (!pdu || !command || !dataSet) return 0;
  return AnswerStore(*this, pdu, command, dataSet);
}
