// GenericStorage: a C-STORE provider for every SOP class. Unlike
// StandardStorage it makes no class comparison; its answer travels on the
// context the request came on.
#pragma once

#include <cstdint>

#include <dimsekit/dimse/c_store.h>

namespace dimsekit {

class PDU_Service;

class GenericStorage : public CStoreRQ, public CStoreRSP {
 public:
  // Default: fails, so each answer uses the request's (0000,0002).
  int GetUID(UID& uid) override;
  // Store hook, as StandardStorage::HandleStore; the default returns 0000H.
  virtual uint16_t HandleStore(DICOMDataObject* dataSet, PDU_Service* pdu);
  // Error Comment of the answer, as StandardStorage::GetErrorComment; the default sends none.
  virtual const char* GetErrorComment();

  // 0 when pdu, command or dataSet is absent; otherwise as StandardStorage::Read
  // without the class test: 1 when a C-STORE-RQ was answered and the answer
  // went out, or for a C-STORE-RSP.
  int Read(PDU_Service* pdu, DICOMCommandObject* command, DICOMDataObject* dataSet);
};

}  // namespace dimsekit
