#include <dimsekit/dimse/standard_retrieve.h>

#include <cstring>
#include <memory>

#include <dimsekit/coding/transfer_syntax.h>
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/dimse/data_set_list.h>
#include <dimsekit/dimse/failed_instances.h>
#include <dimsekit/dimse/peer_watch.h>
#include <dimsekit/dimse/standard_storage.h>
#include <dimsekit/dimse/uid_elements.h>
#include <dimsekit/model/common_tags.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

namespace {
const uint32_t DestinationBytes = 16;  // an AE title

// Answers the request with status alone: one C-MOVE-RSP with all four
// counts 0. 1 when it went out.
int AnswerWithStatus(CMoveRSP& rsp, PDU_Service* pdu, DICOMCommandObject* request, uint16_t status) {
  return rsp.Write(pdu, request, status, 0, 0, 0, 0);
}

// A count as the 16-bit response element carries it.
uint16_t Count(uint32_t n) { return static_cast<uint16_t>(n); }

// The final status once every sub-operation was tried: success only when
// all completed cleanly, refused when none could be performed, else a
// warning that some failed or warned.
uint16_t FinalStatus(uint32_t completed, uint32_t failed, uint32_t warning) {
  if (!failed && !warning) return SuccessStatus;
  if (!completed && !warning) return SubOperationsNotPerformedStatus;
  return SubOperationsWarningStatus;
}

// Copies at most DestinationBytes of the Move Destination into title (zero
// filled, DestinationBytes + 1 bytes) and takes off the one space that pads
// an odd title. Returns the bytes copied: 0 for an empty value.
uint32_t TakeDestination(const VR& destination, char* title) {
  if (!destination.Data) return 0;
  uint32_t length = destination.Length < DestinationBytes ? destination.Length : DestinationBytes;
  std::memcpy(title, destination.Data, length);
  if (length && title[length - 1] == ' ') title[length - 1] = '\0';
  return length;
}

// The SOP Class UID (0008,0016) of a listed object; 0 when it names none.
int EntryClass(DICOMDataObject* entry, UID& uid) {
  return UIDFromVR(uid, entry->GetVR(SOPClassUIDGroup, SOPClassUIDElement));
}

// The SOP Instance UID (0008,0018) of a listed or fetched object, when
// instance does not hold one yet: an entry need not name its instance, the
// object it fetches does.
void TakeInstance(DICOMDataObject* object, UID& instance) {
  if (!instance.GetSize() && object) UIDFromVR(instance, object->GetVR(SOPInstanceUIDGroup, SOPInstanceUIDElement));
}

// Entries that name no SOP class cannot be stored anywhere: they are
// dropped before the sub-operations are counted. Returns those left.
uint32_t DropClasslessEntries(DataSetListOwner& owned, Array<DICOMDataObject*>& entries) {
  for (uint32_t i = 0; i < entries.GetSize();) {
    UID entryClass;
    if (EntryClass(entries.Get(i), entryClass)) {
      ++i;
      continue;
    }
    owned.Take(i).reset();
    entries.RemoveAt(i);
  }
  return entries.GetSize();
}

// The C-GET classes beside the C-MOVE classes of the same model.
struct RetrievePair {
  const char* Move;
  const char* Get;
};
const RetrievePair RetrievePairs[] = {
    {"1.2.840.10008.5.1.4.1.2.1.2", "1.2.840.10008.5.1.4.1.2.1.3"},  // Patient Root
    {"1.2.840.10008.5.1.4.1.2.2.2", "1.2.840.10008.5.1.4.1.2.2.3"},  // Study Root
    {"1.2.840.10008.5.1.4.1.2.3.2", "1.2.840.10008.5.1.4.1.2.3.3"},  // Patient/Study Only (retired)
};

// The C-GET messages of one class: the service's own GetUID names the C-MOVE class.
class GetMessages : public CGetRQ, public CGetRSP {
 public:
  explicit GetMessages(const UID& getClass) : Class(getClass) {}
  int GetUID(UID& uid) override {
    uid = Class;
    return 1;
  }

 private:
  UID Class;
};
}  // namespace

// How the sub-operations of one request are carried out and answered.
class StandardRetrieve::Route {
 public:
  virtual ~Route() = default;
  // One sub-operation; requester is set when the requester cancelled or
  // went meanwhile, instance to the object's SOP Instance UID when known.
  virtual SubOperation Store(DICOMDataObject* entry, PeerState& requester, UID& instance) = 0;
  // One response to the requester, with identifier after it when given; 1
  // when it went out.
  virtual int Respond(uint16_t status, const MoveCounts& counts, DICOMDataObject* identifier) = 0;
  // Called once the last sub-operation is done, before the final response.
  virtual void Finish() {}
};

// C-MOVE: stores on the destination's association, answers with C-MOVE-RSPs.
class StandardRetrieve::MoveRoute : public Route {
 public:
  MoveRoute(StandardRetrieve& service, PDU_Service* pdu, DICOMCommandObject* request, std::unique_ptr<PDU_Service> sub)
      : Service(service), Pdu(pdu), Request(request), Sub(std::move(sub)) {}
  SubOperation Store(DICOMDataObject* entry, PeerState&, UID& instance) override {
    return Service.StoreEntry(Sub.get(), entry, instance);
  }
  int Respond(uint16_t status, const MoveCounts& counts, DICOMDataObject* identifier) override {
    return Service.CMoveRSP::Write(Pdu, Request, status, counts, identifier);
  }
  // The destination has every object before the requester hears the end.
  void Finish() override { Sub.reset(); }

 private:
  StandardRetrieve& Service;
  PDU_Service* Pdu;
  DICOMCommandObject* Request;
  std::unique_ptr<PDU_Service> Sub;
};

// C-GET: stores back on the requester's association, answers with C-GET-RSPs.
class StandardRetrieve::GetRoute : public Route {
 public:
  GetRoute(StandardRetrieve& service, PDU_Service* pdu, DICOMCommandObject* request, const UID& getClass)
      : Service(service), Pdu(pdu), Request(request), Messages(getClass) {}
  SubOperation Store(DICOMDataObject* entry, PeerState& requester, UID& instance) override {
    return Service.StoreBack(Pdu, entry, requester, instance);
  }
  int Respond(uint16_t status, const MoveCounts& counts, DICOMDataObject* identifier) override {
    return Messages.CGetRSP::Write(Pdu, Request, status, counts, identifier);
  }

 private:
  StandardRetrieve& Service;
  PDU_Service* Pdu;
  DICOMCommandObject* Request;
  GetMessages Messages;
};

int StandardRetrieve::GetUID(UID& uid) { return GetClassUID(uid); }

int StandardRetrieve::AcceptRetrieve(PDU_Service*, DICOMCommandObject*, DICOMDataObject*) { return 1; }

int StandardRetrieve::CollectObjects(DICOMDataObject*, Array<DICOMDataObject*>&) { return 0; }

int StandardRetrieve::FetchObject(DICOMDataObject*, DICOMDataObject*&, StandardStorage*&) { return 0; }

int StandardRetrieve::GetGetClassUID(UID& uid) {
  UID move;
  if (!GetClassUID(move)) return 0;
  for (const RetrievePair& pair : RetrievePairs)
    if (move == UID(pair.Move)) {
      uid = UID(pair.Get);
      return 1;
    }
  return 0;
}

int StandardRetrieve::ResolveDestination(const char*, char*, char*, char*) { return 0; }

int StandardRetrieve::RetrieveResponse(DICOMCommandObject*, DICOMDataObject*) { return 1; }

void StandardRetrieve::ForgetFailedInstances() {
  while (FailedInstances.GetSize()) FailedInstances.RemoveAt(0);
}

void StandardRetrieve::TakeFailedInstances(DICOMCommandObject* response, DICOMDataObject* dataSet) {
  if (IsPendingStatus(response->GetUInt16(CommandGroup, StatusElement))) return;
  ReadFailedInstanceList(dataSet, FailedInstances);
}

int StandardRetrieve::Write(PDU_Service* pdu, DICOMDataObject* identifier, const char* destination) {
  ForgetFailedInstances();
  if (!pdu || !CMoveRQ::Write(pdu, identifier, destination)) return 0;
  RetrieveResponse(nullptr, identifier);
  for (;;) {
    DICOMCommandObject response;
    if (!pdu->Read(&response) || !CMoveRSP::Read(&response)) return 0;
    if (AnnouncesDataSet(&response)) {
      DICOMDataObject dataSet;
      if (!pdu->Read(&dataSet)) return 0;
      TakeFailedInstances(&response, &dataSet);
      RetrieveResponse(&response, &dataSet);
    } else {
      RetrieveResponse(&response, nullptr);
    }
    // A final response may carry a data set (a failed-instance list); its
    // status still ends the exchange. A warning (B000H: some sub-operations
    // failed or warned) is a success whose counts RetrieveResponse has seen.
    uint16_t status = response.GetUInt16(CommandGroup, StatusElement);
    if (IsPendingStatus(status)) continue;
    return IsSuccessStatus(status);
  }
}

int StandardRetrieve::Read(PDU_Service* pdu, DICOMCommandObject* request) {
  if (!pdu || !request) return 0;
  UID getClass;
  if (HasCommandField(request, CGetRQCommand) && GetGetClassUID(getClass) && NamesClass(request, getClass))
    return ServeGet(pdu, request, getClass);
  UID own;
  if (!GetUID(own) || !NamesClass(request, own)) return 0;
  DICOMDataObject identifier;
  if (!CMoveRQ::Read(request, pdu, &identifier)) return 0;

  VR* destinationVR = request->GetVR(CommandGroup, MoveDestinationElement);
  if (!destinationVR) return AnswerWithStatus(*this, pdu, request, MoveDestinationMissingStatus);
  char destination[DestinationBytes + 1] = {};
  if (!TakeDestination(*destinationVR, destination))
    return AnswerWithStatus(*this, pdu, request, MoveDestinationEmptyStatus);

  char callingTitle[ResolvedTitleBytes] = {}, host[ResolvedHostBytes] = {}, port[ResolvedPortBytes] = {};
  if (!ResolveDestination(destination, callingTitle, host, port))
    return AnswerWithStatus(*this, pdu, request, MoveDestinationUnknownStatus);
  // The application's texts are cut to what the buffers and an AE title hold.
  callingTitle[DestinationBytes] = '\0';
  host[ResolvedHostBytes - 1] = '\0';
  port[ResolvedPortBytes - 1] = '\0';

  if (!AcceptRetrieve(pdu, request, &identifier)) return AnswerWithStatus(*this, pdu, request, MoveRefusedStatus);
  Array<DICOMDataObject*> entries;
  DataSetListOwner owned(entries);
  if (!CollectObjects(&identifier, entries))
    return AnswerWithStatus(*this, pdu, request, MoveObjectsNotCollectedStatus);
  return MoveEntries(pdu, request, owned, entries, destination, callingTitle, host, port);
}

StandardRetrieve::SubOperation StandardRetrieve::StoreEntry(PDU_Service* sub, DICOMDataObject* entry,
                                                            UID& instance) {
  // Once the destination's association has ended nothing more reaches it:
  // the rest fail without being fetched.
  if (!sub->Link.Connected || sub->WriteFailed) return SubOperationFailed;
  UID entryClass;
  EntryClass(entry, entryClass);
  if (!sub->GetPresentationContextID(entryClass)) return SubOperationFailed;
  DICOMDataObject* fetchedSet = nullptr;
  StandardStorage* storage = nullptr;
  int fetched = FetchObject(entry, fetchedSet, storage);
  std::unique_ptr<DICOMDataObject> dataSet(fetchedSet);  // handed out also with a failed fetch
  TakeInstance(dataSet.get(), instance);
  if (!fetched || !dataSet || !storage) return SubOperationFailed;
  int stored = storage->Write(sub, dataSet.get());
  dataSet.reset();
  if (!stored) return SubOperationFailed;
  return IsWarningStatus(storage->ResponseStatus) ? SubOperationWarning : SubOperationCompleted;
}

StandardRetrieve::SubOperation StandardRetrieve::StoreBack(PDU_Service* pdu, DICOMDataObject* entry,
                                                           PeerState& requester, UID& instance) {
  UID entryClass;
  EntryClass(entry, entryClass);
  // The requester takes the object only in the SCP role it was granted.
  int scu = 0, scp = 0;
  pdu->RequesterRoles(entryClass, scu, scp);
  if (!scp || !pdu->GetPreferredPCID(entryClass)) return SubOperationFailed;
  DICOMDataObject* fetchedSet = nullptr;
  StandardStorage* storage = nullptr;
  int fetched = FetchObject(entry, fetchedSet, storage);
  std::unique_ptr<DICOMDataObject> dataSet(fetchedSet);  // handed out also with a failed fetch
  TakeInstance(dataSet.get(), instance);
  if (!fetched || !dataSet || !storage) return SubOperationFailed;
  // The responses to the C-GET stay on its context, whatever the store's is.
  const uint8_t answered = pdu->CommandContextID;
  int sent = storage->CStoreRQ::Write(pdu, dataSet.get());
  dataSet.reset();
  if (!sent) return SubOperationFailed;
  SubOperation outcome = SubOperationFailed;
  for (;;) {
    DICOMCommandObject command;
    if (!pdu->Read(&command)) {
      requester = PeerGone;
      break;
    }
    if (HasCommandField(&command, CStoreRSPCommand)) {
      uint16_t status = command.GetUInt16(CommandGroup, StatusElement);
      if (IsSuccessStatus(status)) outcome = IsWarningStatus(status) ? SubOperationWarning : SubOperationCompleted;
      break;
    }
    // A C-CANCEL-RQ may overtake the C-STORE-RSP; anything else is out of turn and dropped.
    if (HasCommandField(&command, CCancelRQCommand)) requester = PeerCancelled;
    if (AnnouncesDataSet(&command)) {
      DICOMDataObject dropped;
      if (!pdu->Read(&dropped)) {
        requester = PeerGone;
        break;
      }
    }
  }
  pdu->CommandContextID = answered;
  return outcome;
}

int StandardRetrieve::ServeGet(PDU_Service* pdu, DICOMCommandObject* request, const UID& getClass) {
  GetMessages messages(getClass);
  DICOMDataObject identifier;
  if (!messages.CGetRQ::Read(request, pdu, &identifier)) return 0;
  if (!AcceptRetrieve(pdu, request, &identifier))
    return messages.CGetRSP::Write(pdu, request, MoveRefusedStatus, MoveCounts{0, 0, 0, 0});
  Array<DICOMDataObject*> entries;
  DataSetListOwner owned(entries);
  if (!CollectObjects(&identifier, entries))
    return messages.CGetRSP::Write(pdu, request, MoveObjectsNotCollectedStatus, MoveCounts{0, 0, 0, 0});
  uint32_t total = DropClasslessEntries(owned, entries);
  GetRoute route(*this, pdu, request, getClass);
  return RunSubOperations(pdu, route, owned, total);
}

int StandardRetrieve::MoveEntries(PDU_Service* pdu, DICOMCommandObject* request, DataSetListOwner& owned,
                                  Array<DICOMDataObject*>& entries, const char* destination, const char* callingTitle, const char* host,
                                  const char* port) {
  uint32_t total = DropClasslessEntries(owned, entries);
  // Nothing matched: the retrieve is done without troubling the destination.
  if (!total) return AnswerWithStatus(*this, pdu, request, SuccessStatus);

  auto sub = std::make_unique<PDU_Service>();
  UID context(DICOMApplicationContextUID);
  sub->SetApplicationContext(context);
  sub->SetLocalTitle(callingTitle);
  sub->SetRemoteTitle(destination);
  for (uint32_t i = 0; i < total; ++i) {
    UID entryClass;
    EntryClass(entries.Get(i), entryClass);
    sub->AddAbstractSyntax(entryClass);
    // An entry that names the syntax of compressed data, which goes only as
    // it is, gets a context of that syntax beside the native one.
    const TransferSyntaxRow* own = TransferSyntaxOfElement(entries.Get(i)->GetVR(0x0002, 0x0010));
    if (own && !IsNativeSyntax(*own)) {
      const char* uids[] = {own->UID};
      sub->AddAbstractSyntax(entryClass, uids, 1);
    }
  }
  if (!sub->Connect(host, port)) {
    sub.reset();
    return AnswerWithStatus(*this, pdu, request, MoveDestinationUnreachableStatus);
  }

  MoveRoute route(*this, pdu, request, std::move(sub));
  return RunSubOperations(pdu, route, owned, total);
}

int StandardRetrieve::RunSubOperations(PDU_Service* pdu, Route& route, DataSetListOwner& owned, uint32_t total) {
  // A sub-operation that fails or warns does not stop the others. Failed
  // ones are listed by instance for the final response; a warned one was
  // stored (coerced, or with elements left out) and is not.
  uint32_t completed = 0, failed = 0, warning = 0, j = 0;
  Array<UID> failedInstances;
  PeerState requester = PeerQuiet;
  for (; j < total; ++j) {
    requester = WatchPeer(pdu);
    if (requester != PeerQuiet) break;
    std::unique_ptr<DICOMDataObject> entry = owned.Take(j);
    UID instance;
    TakeInstance(entry.get(), instance);
    switch (route.Store(entry.get(), requester, instance)) {
      case SubOperationCompleted:
        ++completed;
        break;
      case SubOperationWarning:
        ++warning;
        break;
      case SubOperationFailed:
        ++failed;
        // Without an instance UID from the entry or a fetched object it is counted only.
        if (instance.GetSize()) failedInstances.Add(instance);
        break;
    }
    entry.reset();
    if (requester != PeerQuiet) {
      // The cancel came while this sub-operation was under way: it is done,
      // no other starts.
      ++j;
      break;
    }
    if (!route.Respond(PendingStatus, MoveCounts{Count(total - j - 1), Count(completed), Count(failed), Count(warning)},
                       nullptr)) {
      requester = PeerGone;
      break;
    }
  }
  route.Finish();
  // A requester that is gone hears nothing more.
  if (requester == PeerGone) return 0;
  const uint16_t status = requester == PeerCancelled ? static_cast<uint16_t>(CancelStatus) : FinalStatus(completed, failed, warning);
  const MoveCounts counts{Count(requester == PeerCancelled ? total - j : 0), Count(completed), Count(failed),
                          Count(warning)};
  if (status == SuccessStatus) return route.Respond(status, counts, nullptr);
  // A cancel, failure or warning lists the failed sub-operations (those a
  // cancel left undone are not); the list may be empty.
  std::unique_ptr<DICOMDataObject> identifier(BuildFailedInstanceIdentifier(failedInstances));
  return route.Respond(status, counts, identifier.get());
}

}  // namespace dimsekit
