// StandardQuery: C-FIND as service user (Write) and provider (Read). The
// provider searches nothing itself: the application's hooks accept the
// query and collect the results.
//   provider: refused query   -> one response C011H
//             no results list -> one response C001H
//             each result     -> pending FF00H with the result, then the final 0000H
#pragma once

#include <cstdint>

#include <dimsekit/dimse/c_find.h>
#include <dimsekit/model/array.h>

namespace dimsekit {

class PDU_Service;

class StandardQuery : public CFindRQ, public CFindRSP {
 public:
  // Query/Retrieve Level (0008,0052) put into each result that lacks one,
  // e.g. "STUDY"; the application's text, not copied. Null: none is added.
  const char* LevelText;

  StandardQuery();

  // Both message sides ask GetClassUID.
  int GetUID(UID& uid) override;
  virtual int GetClassUID(UID& uid) = 0;
  // Provider: non-zero to go on with the query. Default: accept.
  virtual int AcceptQuery(PDU_Service* pdu, DICOMCommandObject* request, DICOMDataObject* identifier);
  // Provider: called with each result just before it is sent; the result is ignored.
  virtual int PrepareResult(PDU_Service* pdu, DICOMCommandObject* request, DICOMDataObject* result);
  // Provider: appends new result data sets to results (the provider owns and
  // deletes them, also on failure); non-zero on success. Default: fails.
  virtual int CollectResults(DICOMDataObject* identifier, Array<DICOMDataObject*>& results);
  // User: called with no response and the identifier right after the request
  // went out, then with every response and its data set (or none). Default: nothing.
  virtual int QueryResponse(DICOMCommandObject* response, DICOMDataObject* dataSet);

  // User: sends the request with identifier (empty afterwards) and reads the
  // responses. With results given, each received data set is appended (the
  // caller owns them), else deleted. 1 when a response without data set, or
  // a final (not pending) one, ended the exchange; 0 on a read failure or a
  // response that is not a C-FIND-RSP.
  int Write(PDU_Service* pdu, DICOMDataObject* identifier, Array<DICOMDataObject*>* results = nullptr);

  // Provider, for a request the application has read: 0 unless it is a
  // C-FIND-RQ of this class whose identifier could be read; otherwise it is
  // answered, and the result is 1 when every response went out. Before each
  // result goes out the association is watched: a C-CANCEL-RQ is read and
  // reported ("Query received cancel request", level 3), the remaining
  // results are dropped and the final response follows; any other message
  // is read (with its data set) and dropped. When the association ended or a
  // response could not be sent, nothing more is sent and the result is 0.
  int Read(PDU_Service* pdu, DICOMCommandObject* request);
};

}  // namespace dimsekit
