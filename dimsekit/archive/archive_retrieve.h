// ArchiveRetrieve: the C-MOVE provider of an archive, over its index, for
// the Patient Root or the Study Root retrieve model. The instances the
// identifier's keys name at its level (BuildRetrieveQuery) are sent, read
// from their files, to a destination listed in the archive's peers
// (unknown: A801H). ArchiveObjects is the part any retrieve over the index
// shares (collect the instances, fetch one), so that a C-GET provider on
// the same hooks serves from the archive too.
#pragma once

#include <string>

#include <dimsekit/archive/index_attributes.h>
#include <dimsekit/dimse/run_time_class_storage.h>
#include <dimsekit/dimse/standard_retrieve.h>

namespace dimsekit {

class ArchiveIndex;
class ArchivePeers;

class ArchiveObjects {
 public:
  ArchiveObjects(ArchiveIndex& index, QueryModel model) : Index_(index), Model_(model) {}

  // StandardRetrieve::CollectObjects over the index: one entry per instance,
  // carrying its SOP Class and Instance UIDs, its file's name (as
  // Referenced File ID) and, when the index knows it, the transfer syntax
  // of the file (0002,0010), for a sub-operation that proposes it. 0 for a level the model does not have, or when the
  // index cannot answer.
  int Collect(DICOMDataObject* identifier, Array<DICOMDataObject*>& entries);
  // StandardRetrieve::FetchObject: the entry's file, read anew, and a
  // storage object of its class (this object's; one fetch at a time).
  int Fetch(DICOMDataObject* entry, DICOMDataObject*& dataSet, StandardStorage*& storage);

  int LastLevel = -1;  // of the last Collect
  unsigned LastCollected = 0;

 private:
  ArchiveIndex& Index_;
  QueryModel Model_;
  RunTimeClassStorage Storage_;
};

class ArchiveRetrieve : public StandardRetrieve {
 public:
  // callingTitle: the archive's own AE title, the calling title of its
  // associations to destinations. peers may be null (every destination unknown).
  ArchiveRetrieve(ArchiveIndex& index, QueryModel model, const ArchivePeers* peers, const std::string& callingTitle);

  int GetClassUID(UID& uid) override;
  int CollectObjects(DICOMDataObject* identifier, Array<DICOMDataObject*>& entries) override;
  int FetchObject(DICOMDataObject* entry, DICOMDataObject*& dataSet, StandardStorage*& storage) override;
  int ResolveDestination(const char* destination, char* callingTitle, char* host, char* port) override;

  ArchiveObjects Objects;
  // Of the last request: the destination asked for, and whether the peers list it.
  std::string LastDestination;
  bool LastDestinationKnown = false;

 private:
  QueryModel Model_;
  const ArchivePeers* Peers_;
  std::string CallingTitle_;
};

}  // namespace dimsekit
