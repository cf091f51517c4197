// StandardRetrieve: C-MOVE and C-GET as service user (Write, Get) and
// provider (Read). For a C-MOVE the provider opens its own association to
// the move destination and stores each object there; for a C-GET it sends
// each object back to the requester as a C-STORE-RQ on the same
// association, for a storage class whose SCP role the requester was
// granted. One sub-operation per object either way, with the same hooks
// (AcceptRetrieve, CollectObjects, FetchObject; ResolveDestination for a
// C-MOVE only), the same loop and the same statuses, reporting progress to
// the requester after each store.
//   provider answers with one response and all counts 0 when: no Move
//   Destination C001H, an empty one C002H, unknown A801H (C-MOVE only), refused C013H,
//   objects not collected C004H, destination not reachable C005H.
//   Otherwise: pending FF00H after each sub-operation, with the remaining
//   ones and those completed, failed and warned so far (a failure does not
//   stop the rest), then the final response: 0000H when all completed,
//   A702H when all failed, else B000H; FE00H when a C-CANCEL-RQ came
//   between two sub-operations, with those not started as remaining.
//   A final response other than 0000H from the sub-operations carries an
//   identifier with the Failed SOP Instance UID List (0008,0058): the SOP
//   Instance UIDs of the entries (or of the objects fetched for them) whose
//   sub-operation failed; those a cancel left undone and warned ones, which
//   were stored, are not listed.
#pragma once

#include <cstdint>

#include <dimsekit/dimse/c_get.h>
#include <dimsekit/dimse/c_move.h>
#include <dimsekit/dimse/peer_watch.h>
#include <dimsekit/model/array.h>

namespace dimsekit {

class PDU_Service;
class StandardStorage;
class DataSetListOwner;

// Sizes of ResolveDestination's out-buffers, terminating zero included.
const uint32_t ResolvedTitleBytes = 20;  // at most 16 characters are used
const uint32_t ResolvedHostBytes = 64;
const uint32_t ResolvedPortBytes = 64;

class StandardRetrieve : public CMoveRQ, public CMoveRSP {
 public:
  // Both message sides ask GetClassUID.
  int GetUID(UID& uid) override;
  virtual int GetClassUID(UID& uid) = 0;
  // Provider: non-zero to go on with the retrieve. Default: accept.
  virtual int AcceptRetrieve(PDU_Service* pdu, DICOMCommandObject* request, DICOMDataObject* identifier);
  // Provider: appends one entry per object to send, each carrying the
  // object's SOP Class UID (0008,0016) and, optionally, the transfer syntax
  // it is kept in (0002,0010): a C-MOVE then also proposes that syntax for
  // its class when it is one of compressed data, which is sent as it is.
  // The provider owns and deletes the entries, also on failure. Non-zero on
  // success. Default: fails.
  virtual int CollectObjects(DICOMDataObject* identifier, Array<DICOMDataObject*>& entries);
  // Provider: for one entry, a new data set to store (the provider deletes it)
  // and the storage object that sends it (the application's, not deleted).
  // Non-zero on success. Default: fails.
  virtual int FetchObject(DICOMDataObject* entry, DICOMDataObject*& dataSet, StandardStorage*& storage);
  // Provider: for the move destination title, the calling AE title to use
  // (ResolvedTitleBytes), the destination's host and port text
  // (ResolvedHostBytes, ResolvedPortBytes); the buffers come zero-filled.
  // Non-zero when the destination is known. Default: none is known.
  virtual int ResolveDestination(const char* destination, char* callingTitle, char* host, char* port);
  // User: called with no response and the identifier right after the request
  // went out, then with every response and its data set (or none). Default: nothing.
  virtual int RetrieveResponse(DICOMCommandObject* response, DICOMDataObject* dataSet);
  // The C-GET SOP class of the same information model as GetClassUID's
  // C-MOVE class (Patient Root, Study Root, Patient/Study Only: ...2.x.2 is
  // served by ...2.x.3). 0 when the class has no C-GET counterpart.
  virtual int GetGetClassUID(UID& uid);

  // User: sends the request (identifier empty afterwards) and reads responses
  // until a final one. 1 when the final status is 0000H or a warning (B000H:
  // some sub-operations failed or warned; RetrieveResponse sees the counts);
  // 0 for a failure or cancel status, a read failure or a response that is
  // not a C-MOVE-RSP.
  int Write(PDU_Service* pdu, DICOMDataObject* identifier, const char* destination);
  // User: sends a C-GET-RQ of the C-GET class (identifier empty afterwards)
  // and reads responses until a final one, answering every C-STORE-RQ that
  // arrives in between through storage: its data set is handed to
  // storage's HandleStore, whose status (and GetErrorComment) the C-STORE-RSP
  // carries; one that does not decode is answered C000H. Without storage
  // every store is refused with 0122H. The result is as Write's.
  int Get(PDU_Service* pdu, DICOMDataObject* identifier, StandardStorage* storage);
  // User, during Get (from HandleStore or RetrieveResponse): asks the
  // provider to stop with a C-CANCEL-RQ for the running C-GET. 1 when sent.
  int CancelGet(PDU_Service* pdu);
  uint16_t GetMessageID = 0;  // Message ID of the last C-GET-RQ Get sent
  // User: the Failed SOP Instance UID List of the final response the last
  // Write or Get read, emptied when either starts; empty when it listed none.
  Array<UID> FailedInstances;

  // Provider, for a request the application has read: 0 unless it is a
  // C-MOVE-RQ of this class or a C-GET-RQ of its C-GET class whose
  // identifier could be read; otherwise the retrieve is carried out and
  // answered, and the result is 1 when every response went out. A C-GET
  // sub-operation fails without being fetched when the requester holds no
  // SCP role for the object's class, or the class has no accepted context. Before each sub-operation the association is
  // watched: a C-CANCEL-RQ ends the sub-operations, any other message is
  // read and dropped; when the requester is gone (the association ended or
  // a response could not be sent) the sub-operations stop and the result is 0.
  int Read(PDU_Service* pdu, DICOMCommandObject* request);

 private:
  enum SubOperation { SubOperationCompleted, SubOperationWarning, SubOperationFailed };
  class Route;
  class MoveRoute;
  class GetRoute;
  // Fetches one entry and stores it on the destination's association.
  // instance receives the fetched object's SOP Instance UID when it holds none.
  SubOperation StoreEntry(PDU_Service* sub, DICOMDataObject* entry, UID& instance);
  // Fetches one entry and stores it on the requester's own association;
  // requester tells whether a C-CANCEL-RQ came meanwhile or the requester went.
  SubOperation StoreBack(PDU_Service* pdu, DICOMDataObject* entry, PeerState& requester, UID& instance);
  // Stores the entries on an association to the destination, answering the
  // requester after each one, and sends the final response; owned holds the
  // entries and frees each as soon as it is done. 1 when every response went out.
  int MoveEntries(PDU_Service* pdu, DICOMCommandObject* request, DataSetListOwner& owned,
                  Array<DICOMDataObject*>& entries, const char* destination, const char* callingTitle,
                  const char* host, const char* port);
  // The C-GET provider, for a C-GET-RQ of getClass.
  int ServeGet(PDU_Service* pdu, DICOMCommandObject* request, const UID& getClass);
  // The sub-operation loop both services share: every entry through route,
  // a pending response after each, then the final one.
  int RunSubOperations(PDU_Service* pdu, Route& route, DataSetListOwner& owned, uint32_t total);
  // User: starts a new FailedInstances; then takes the list of a final response's data set.
  void ForgetFailedInstances();
  void TakeFailedInstances(DICOMCommandObject* response, DICOMDataObject* dataSet);
};

}  // namespace dimsekit
