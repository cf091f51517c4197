/*
 * Runs both sides of a query exchange. Write sends the identifier and reads responses until one
 * ends the exchange. Read answers a request by collecting the matches first, then sending them one
 * at a time, with WatchPeer checking before each send for a cancel or a lost peer. The one-line
 * hooks are defaults that accept the query and leave results unchanged, while CollectResults
 * reports failure until a subclass supplies matches.
 */
#include "toolkit/dimse/standard_query.h"

#include "toolkit/dimse/command_fields.h"
#include "toolkit/dimse/command_set.h"
#include "toolkit/dimse/data_set_list.h"
#include "toolkit/model/error_report.h"
#include "toolkit/net/pdu_service.h"

StandardQuery::StandardQuery() : LevelText(nullptr) {}

int StandardQuery::GetUID(UID& uid) { return GetClassUID(uid); }

int StandardQuery::AcceptQuery(PDU_Service*, DICOMCommandObject*, DICOMDataObject*) { return 1; }

int StandardQuery::PrepareResult(PDU_Service*, DICOMCommandObject*, DICOMDataObject*) { return 1; }

int StandardQuery::CollectResults(DICOMDataObject*, Array<DICOMDataObject*>&) { return 0; }

int StandardQuery::QueryResponse(DICOMCommandObject*, DICOMDataObject*) { return 1; }

// Returns 1 once a response ends the exchange and 0 on a failed send or read; data sets already
// added to results stay there after a failure.
int StandardQuery::Write(PDU_Service* pdu, DICOMDataObject* identifier, Array<DICOMDataObject*>* results) {
  if (!pdu || !CFindRQ::Write(pdu, identifier)) return 0;
  QueryResponse(nullptr, identifier);
  for (;;) {
    DICOMCommandObject response;
    if (!pdu->Read(&response) || !CFindRSP::Read(&response)) return 0;
    if (!AnnouncesDataSet(&response)) {
      QueryResponse(&response, nullptr);
      return 1;
    }
    DICOMDataObject* dataSet = new DICOMDataObject;
    if (!pdu->Read(dataSet)) {
      delete dataSet;
      return 0;
    }
    QueryResponse(&response, dataSet);
    // With a list, the data set passes to the caller; without one it lives only until
    // QueryResponse has seen it.
    if (results) {
      results->Add(dataSet);
    } else {
      delete dataSet;
    }
    // A final response should carry no data set; one that does still ends
    // the exchange instead of leaving this side waiting for more.
    uint16_t status = response.GetUInt16(CommandGroup, StatusElement);
    if (!IsPendingStatus(status)) return 1;
  }
}

StandardQuery::PeerState StandardQuery::WatchPeer(PDU_Service* pdu) {
  if (!pdu->IncomingWaiting()) return PeerQuiet;
  DICOMCommandObject command;
  if (!pdu->Read(&command)) return PeerGone;
  if (HasCommandField(&command, CCancelRQCommand)) {
    ReportError(ErrorWarning, "Query received cancel request", 0);
    return PeerCancelled;
  }
  // Anything else is out of turn here: read its data set too so that the
  // association stays in step, and go on.
  if (AnnouncesDataSet(&command)) {
    DICOMDataObject dropped;
    if (!pdu->Read(&dropped)) return PeerGone;
  }
  return PeerQuiet;
}

int StandardQuery::Read(PDU_Service* pdu, DICOMCommandObject* request) {
  UID own;
  // A return of 0 means the request was not taken; once the identifier has been read the result is
  // 1, even when the query is refused or collecting fails.
  if (!GetUID(own) || !pdu || !request || !NamesClass(request, own)) return 0;
  DICOMDataObject identifier;
  if (!CFindRQ::Read(request, pdu, &identifier)) return 0;

  if (!AcceptQuery(pdu, request, &identifier)) {
    CFindRSP::Write(pdu, request, QueryRefusedStatus, nullptr, LevelText);
    return 1;
  }
  Array<DICOMDataObject*> results;
  if (!CollectResults(&identifier, results)) {
    DeleteDataSets(results, 0);
    CFindRSP::Write(pdu, request, QueryUnableToProcessStatus, nullptr, LevelText);
    return 1;
  }
  for (uint32_t i = 0; i < results.GetSize(); ++i) {
    PeerState peer = WatchPeer(pdu);
    if (peer != PeerQuiet) {
      // Results before i are already deleted, so with five results and a stop at i = 2, only 2, 3
      // and 4 are left to release.
      DeleteDataSets(results, i);
      if (peer == PeerGone) return 1;  // released or aborted: nothing more can be sent
      break;
    }
    DICOMDataObject* result = results.Get(i);
    PrepareResult(pdu, request, result);
    CFindRSP::Write(pdu, request, result, LevelText);
    delete result;
  }
  CFindRSP::Write(pdu, request, nullptr, LevelText);
  return 1;
}
