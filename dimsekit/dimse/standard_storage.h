// StandardStorage: C-STORE as service user (Write) and provider (Read) for
// one SOP class, which the concrete class supplies through GetClassUID.
#pragma once

#include <cstdint>

#include <dimsekit/dimse/c_store.h>

namespace dimsekit {

class PDU_Service;

class StandardStorage : public CStoreRQ, public CStoreRSP {
 public:
  // User: the Status of the C-STORE-RSP that the last Write read, so that a
  // caller can tell a success with a warning from a plain one. Write sets it
  // to 0000H first: after a Write that returned 0 it is 0000H when no
  // C-STORE-RSP was read, else the failure the provider reported.
  uint16_t ResponseStatus = 0;
  // User: the Error Comment (0000,0902) of that C-STORE-RSP without its
  // trailing spaces, at most 64 characters and a NUL; empty when it had
  // none (Write empties it first).
  char ResponseErrorComment[65] = {0};

  // Both message sides ask GetClassUID.
  int GetUID(UID& uid) override;
  // The SOP class UID of the concrete storage class; non-zero on success.
  virtual int GetClassUID(UID& uid) = 0;
  // Provider hook, called with each received data set (still owned by the
  // caller of Read) and the association. Its result is the Status of the
  // C-STORE-RSP; the default keeps nothing and returns 0000H.
  virtual uint16_t HandleStore(DICOMDataObject* dataSet, PDU_Service* pdu);
  // Asked right after HandleStore: the Error Comment (0000,0902) of the
  // C-STORE-RSP, saying why the store failed; null (the default) or empty
  // for none. The text stays the provider's.
  virtual const char* GetErrorComment();

  // User: sends the C-STORE-RQ with dataSet (empty afterwards) and reads the
  // answer. 1 for a C-STORE-RSP with status 0000H or a warning (0001H, Bxxx:
  // the object was stored, see ResponseStatus); 0 when the request did not
  // go out, no C-STORE-RSP came or it reported a failure.
  int Write(PDU_Service* pdu, DICOMDataObject* dataSet, VR* moveOriginatorMessageID,
            const char* moveOriginatorAETitle);
  int Write(PDU_Service* pdu, DICOMDataObject* dataSet);

  // Provider, for a command the application has read: 0 unless command's
  // (0000,0002) names this class. A C-STORE-RQ has its data set read into
  // dataSet, handed to HandleStore and answered; the result is 1 when the
  // answer went out. When the data set cannot be read nothing is answered
  // and the result is 0. A C-STORE-RSP gives 1 and nothing is sent.
  int Read(PDU_Service* pdu, DICOMCommandObject* command, DICOMDataObject* dataSet);
};

// The provider steps shared with GenericStorage: store and answer a
// C-STORE-RQ, or recognise a C-STORE-RSP.
template <class Storage>
int AnswerStore(Storage& storage, PDU_Service* pdu, DICOMCommandObject* command, DICOMDataObject* dataSet) {
  if (storage.CStoreRQ::Read(command, pdu, dataSet)) {
    uint16_t status = storage.HandleStore(dataSet, pdu);
    return storage.CStoreRSP::Write(pdu, command, status, storage.GetErrorComment());
  }
  return storage.CStoreRSP::Read(command);
}

}  // namespace dimsekit
