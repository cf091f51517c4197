/*
 * Turns a retrieve request into small entries, one per matching index row, and loads the file
 * behind an entry only when that entry is fetched. Collect and Fetch are joined by the entry
 * alone: the file name that the first stores as Referenced File ID is what the second reads back.
 * ArchiveRetrieve forwards both steps to Objects and adds the model's class UID and the lookup of
 * destinations.
 */
#include <dimsekit/archive/archive_retrieve.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <dimsekit/archive/archive_index.h>
#include <dimsekit/archive/archive_peers.h>
#include <dimsekit/archive/archive_query.h>
#include <dimsekit/archive/query_match.h>
#include <dimsekit/archive/file_codec.h>
#include <dimsekit/dimse/sop_classes.h>
#include <dimsekit/model/common_tags.h>
#include <dimsekit/model/type_code.h>

namespace dimsekit {

namespace {
const uint16_t FileIDGroup = 0x0004, FileIDElement = 0x1500;  // (0004,1500) Referenced File ID
const uint16_t TransferSyntaxGroup = 0x0002, TransferSyntaxElement = 0x0010;  // (0002,0010) of its file

}  // namespace

int ArchiveObjects::Collect(DICOMDataObject* identifier, Array<DICOMDataObject*>& entries) {
  // The count stays 0 on each failing path, as it is set again only after the last row.
  LastCollected = 0;
  LastLevel = IdentifierLevel(identifier);
  IndexQuery query;
  if (!identifier || !BuildRetrieveQuery(Model_, LastLevel, *identifier, query)) return 0;
  std::vector<std::vector<std::string>> rows;
  if (!Index_.Select(query, rows)) return 0;
  for (const std::vector<std::string>& row : rows) {
    auto entry = std::make_unique<DICOMDataObject>();
    // Columns are read by position: SOP class, SOP instance, file name, transfer syntax.
    // BuildRetrieveQuery has to return these four in this order.
    entry->SetString(SOPClassUIDGroup, SOPClassUIDElement, row[0].c_str(), TypeUI, 0);
    entry->SetString(SOPInstanceUIDGroup, SOPInstanceUIDElement, row[1].c_str(), TypeUI, 0);
    entry->SetString(FileIDGroup, FileIDElement, row[2].c_str(), TypeCS, 1);
    // With no known syntax the element is left out, not sent along as an empty UID.
    if (!row[3].empty()) entry->SetString(TransferSyntaxGroup, TransferSyntaxElement, row[3].c_str(), TypeUI, 0);
    entries.Add(entry.release());
  }
  LastCollected = static_cast<unsigned>(rows.size());
  return 1;
}

int ArchiveObjects::Fetch(DICOMDataObject* entry, DICOMDataObject*& dataSet, StandardStorage*& storage) {
  char* file = entry ? entry->CopyText(FileIDGroup, FileIDElement, 255) : nullptr;
  if (!file) return 0;
  // DICOM values have even length, so a name can come back with a pad character, which would make
  // the path name another file. The path is complete before the buffer is freed.
  std::string path = Index_.Folder() + "/" + TrimmedValue(file, std::strlen(file));
  std::free(file);
  FileCodec codec;
  std::unique_ptr<DICOMDataObject> object(codec.LoadDICOMFile(path.c_str()));
  if (!object) return 0;
  // One storage object is set anew for each file and stays owned here, so a pointer from an
  // earlier Fetch now stands for the latest class. The data set, by contrast, passes to the
  // caller.
  Storage_.SetUID(object.get());
  dataSet = object.release();
  storage = &Storage_;
  return 1;
}

ArchiveRetrieve::ArchiveRetrieve(ArchiveIndex& index, QueryModel model, const ArchivePeers* peers,
                                 const std::string& callingTitle)
    : Objects(index, model), Model_(model), Peers_(peers), CallingTitle_(callingTitle) {}

int ArchiveRetrieve::GetClassUID(UID& uid) {
  uid = Model_ == PatientRootModel ? PatientRootRetrieveUID : StudyRootRetrieveUID;
  return 1;
}

int ArchiveRetrieve::CollectObjects(DICOMDataObject* identifier, Array<DICOMDataObject*>& entries) {
  return Objects.Collect(identifier, entries);
}

int ArchiveRetrieve::FetchObject(DICOMDataObject* entry, DICOMDataObject*& dataSet, StandardStorage*& storage) {
  return Objects.Fetch(entry, dataSet, storage);
}

int ArchiveRetrieve::ResolveDestination(const char* destination, char* callingTitle, char* host, char* port) {
  const ArchivePeer* peer = Peers_ ? Peers_->Find(destination) : nullptr;
  // Recorded before the test for an unknown peer, so a refused destination can be reported too,
  // and without trailing spaces, as Find compares it.
  LastDestination = destination;
  while (!LastDestination.empty() && LastDestination.back() == ' ') LastDestination.pop_back();
  LastDestinationKnown = peer != nullptr;
  if (!peer) return 0;
  // The caller's buffers must have at least these sizes. A longer text is cut to fit and still
  // ends in a null.
  std::snprintf(callingTitle, ResolvedTitleBytes, "%s", CallingTitle_.c_str());
  std::snprintf(host, ResolvedHostBytes, "%s", peer->Host.c_str());
  std::snprintf(port, ResolvedPortBytes, "%s", peer->Port.c_str());
  return 1;
}

}  // namespace dimsekit
