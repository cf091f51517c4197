/*
 * Runs both sides of a C-FIND exchange over one association. Write sends the identifier and loops
 * over responses until one ends the exchange; Read checks a request, asks the accept and collect
 * hooks in that order, and streams the results before a final response. Commands and data sets are
 * separate reads on the same connection, so an announced data set has to be read before the next
 * command.
 */
#include <dimsekit/dimse/standard_query.h>

#include <memory>

#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/dimse/data_set_list.h>
#include <dimsekit/dimse/peer_watch.h>
#include <dimsekit/model/error_report.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

StandardQuery::StandardQuery() : LevelText(nullptr) {}

int StandardQuery::GetUID(UID& uid) { return GetClassUID(uid); }

int StandardQuery::AcceptQuery(PDU_Service*, DICOMCommandObject*, DICOMDataObject*) { return 1; }

int StandardQuery::PrepareResult(PDU_Service*, DICOMCommandObject*, DICOMDataObject*) { return 1; }

// A provider that does not override this answers each accepted query with
// QueryUnableToProcessStatus.
int StandardQuery::CollectResults(DICOMDataObject*, Array<DICOMDataObject*>&) { return 0; }

int StandardQuery::QueryResponse(DICOMCommandObject*, DICOMDataObject*) { return 1; }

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
    auto dataSet = std::make_unique<DICOMDataObject>();
    if (!pdu->Read(dataSet.get())) return 0;
    // The hook runs before ownership moves on; without results the data set is deleted at the end
    // of this pass.
    QueryResponse(&response, dataSet.get());
    if (results) results->Add(dataSet.release());  // the caller's from now on
    // A final response should carry no data set; one that does still ends
    // the exchange instead of leaving this side waiting for more.
    uint16_t status = response.GetUInt16(CommandGroup, StatusElement);
    if (!IsPendingStatus(status)) return 1;
  }
}

int StandardQuery::Read(PDU_Service* pdu, DICOMCommandObject* request) {
  UID own;
  // A request for another class is turned down here with its identifier still unread on pdu.
  if (!GetUID(own) || !pdu || !request || !NamesClass(request, own)) return 0;
  DICOMDataObject identifier;
  if (!CFindRQ::Read(request, pdu, &identifier)) return 0;

  if (!AcceptQuery(pdu, request, &identifier))
    return CFindRSP::Write(pdu, request, QueryRefusedStatus, nullptr, LevelText);
  Array<DICOMDataObject*> results;
  // Declared after results, so it is destroyed first and can still delete what was not taken, on
  // every return below.
  DataSetListOwner owned(results);
  if (!CollectResults(&identifier, results))
    return CFindRSP::Write(pdu, request, QueryUnableToProcessStatus, nullptr, LevelText);
  for (uint32_t i = 0; i < results.GetSize(); ++i) {
    // With three results and a cancel seen at i = 1, result 0 has gone out, 1 and 2 are dropped,
    // and the final response below still follows.
    PeerState peer = WatchPeer(pdu);
    if (peer == PeerCancelled) ReportError(ErrorWarning, "Query received cancel request", 0);
    if (peer == PeerGone) return 0;  // released or aborted: nothing more can be sent
    if (peer != PeerQuiet) break;
    // Taking a result leaves its slot in the list, so i and GetSize stay valid while each data set
    // is freed once sent.
    std::unique_ptr<DICOMDataObject> result = owned.Take(i);
    PrepareResult(pdu, request, result.get());
    if (!CFindRSP::Write(pdu, request, result.get(), LevelText)) return 0;
  }
  // The null result marks the final response; an empty result list sends this one alone.
  return CFindRSP::Write(pdu, request, nullptr, LevelText);
}

}  // namespace dimsekit
