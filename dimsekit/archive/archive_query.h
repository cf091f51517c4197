// ArchiveQuery: the C-FIND provider of an archive, over its index, for the
// Patient Root or the Study Root query model. The level comes from the
// identifier's (0008,0052); each match is one result carrying the keys
// BuildFindQuery returns (the level's unique and required keys, the unique
// keys above it, every asked key the index holds) and the level. A key the
// index does not hold is taken from the file of the entity's first instance
// (the whole element, a sequence with its items; empty when the file has
// none), and matches universally. A level the model does not have, or an
// index that cannot answer, is a failure (C001H).
#pragma once

#include <dimsekit/archive/index_attributes.h>
#include <dimsekit/dimse/standard_query.h>

namespace dimsekit {

class ArchiveIndex;

class ArchiveQuery : public StandardQuery {
 public:
  ArchiveQuery(ArchiveIndex& index, QueryModel model);

  int GetClassUID(UID& uid) override;
  int CollectResults(DICOMDataObject* identifier, Array<DICOMDataObject*>& results) override;

  // Of the last query: its level (-1 when it named none) and its matches.
  int LastLevel = -1;
  unsigned LastMatches = 0;

 private:
  ArchiveIndex& Index_;
  QueryModel Model_;
};

// The query/retrieve level an identifier names: an IndexLevel, or -1.
int IdentifierLevel(DICOMDataObject* identifier);

}  // namespace dimsekit
