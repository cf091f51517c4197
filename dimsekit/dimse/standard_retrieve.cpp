#include <dimsekit/dimse/standard_retrieve.h>

#include <cstring>
#include <memory>

#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/dimse/data_set_list.h>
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
}  // namespace

int StandardRetrieve::GetUID(UID& uid) { return GetClassUID(uid); }

int StandardRetrieve::AcceptRetrieve(PDU_Service*, DICOMCommandObject*, DICOMDataObject*) { return 1; }

int StandardRetrieve::CollectObjects(DICOMDataObject*, Array<DICOMDataObject*>&) { return 0; }

int StandardRetrieve::FetchObject(DICOMDataObject*, DICOMDataObject*&, StandardStorage*&) { return 0; }

int StandardRetrieve::ResolveDestination(const char*, char*, char*, char*) { return 0; }

int StandardRetrieve::RetrieveResponse(DICOMCommandObject*, DICOMDataObject*) { return 1; }

int StandardRetrieve::Write(PDU_Service* pdu, DICOMDataObject* identifier, const char* destination) {
  if (!pdu || !CMoveRQ::Write(pdu, identifier, destination)) return 0;
  RetrieveResponse(nullptr, identifier);
  for (;;) {
    DICOMCommandObject response;
    if (!pdu->Read(&response) || !CMoveRSP::Read(&response)) return 0;
    if (AnnouncesDataSet(&response)) {
      DICOMDataObject dataSet;
      if (!pdu->Read(&dataSet)) return 0;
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
  UID own;
  if (!GetUID(own) || !pdu || !request || !NamesClass(request, own)) return 0;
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

StandardRetrieve::SubOperation StandardRetrieve::StoreEntry(PDU_Service* sub, DICOMDataObject* entry) {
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
  if (!fetched || !dataSet || !storage) return SubOperationFailed;
  int stored = storage->Write(sub, dataSet.get());
  dataSet.reset();
  if (!stored) return SubOperationFailed;
  return IsWarningStatus(storage->ResponseStatus) ? SubOperationWarning : SubOperationCompleted;
}

int StandardRetrieve::MoveEntries(PDU_Service* pdu, DICOMCommandObject* request, DataSetListOwner& owned,
                                  Array<DICOMDataObject*>& entries, const char* destination, const char* callingTitle, const char* host,
                                  const char* port) {
  // Entries that name no SOP class cannot be proposed; they are dropped first.
  for (uint32_t i = 0; i < entries.GetSize();) {
    UID entryClass;
    if (EntryClass(entries.Get(i), entryClass)) {
      ++i;
      continue;
    }
    owned.Take(i).reset();
    entries.RemoveAt(i);
  }
  uint32_t total = entries.GetSize();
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
  }
  if (!sub->Connect(host, port)) {
    sub.reset();
    return AnswerWithStatus(*this, pdu, request, MoveDestinationUnreachableStatus);
  }

  // A sub-operation that fails or warns does not stop the others.
  uint32_t completed = 0, failed = 0, warning = 0, j = 0;
  PeerState requester = PeerQuiet;
  for (; j < total; ++j) {
    requester = WatchPeer(pdu);
    if (requester != PeerQuiet) break;
    std::unique_ptr<DICOMDataObject> entry = owned.Take(j);
    switch (StoreEntry(sub.get(), entry.get())) {
      case SubOperationCompleted:
        ++completed;
        break;
      case SubOperationWarning:
        ++warning;
        break;
      case SubOperationFailed:
        ++failed;
        break;
    }
    entry.reset();
    if (!CMoveRSP::Write(pdu, request, PendingStatus, Count(total - j - 1), Count(completed), Count(failed),
                         Count(warning))) {
      requester = PeerGone;
      break;
    }
  }
  // The destination has every object before the requester hears the end.
  sub.reset();
  // A requester that is gone hears nothing more.
  if (requester == PeerGone) return 0;
  if (requester == PeerCancelled)
    return CMoveRSP::Write(pdu, request, CancelStatus, Count(total - j), Count(completed), Count(failed),
                           Count(warning));
  return CMoveRSP::Write(pdu, request, FinalStatus(completed, failed, warning), 0, Count(completed), Count(failed),
                         Count(warning));
}

}  // namespace dimsekit
