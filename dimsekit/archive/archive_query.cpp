/*
 * Answers a query from index rows, and opens a match's stored file only when a key was asked that
 * the index lacks. CollectResults drains the identifier, has BuildFindQuery turn level and keys
 * into an index query, and builds one data set per row, completed from the row's file where
 * needed. The identifier is therefore spent after a call.
 */
#include <dimsekit/archive/archive_query.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <dimsekit/archive/archive_index.h>
#include <dimsekit/archive/file_codec.h>
#include <dimsekit/archive/query_match.h>
#include <dimsekit/dimse/sop_classes.h>
#include <dimsekit/model/common_tags.h>
#include <dimsekit/model/type_code.h>
#include <dimsekit/model/vr.h>

namespace dimsekit {

int IdentifierLevel(DICOMDataObject* identifier) {
  // LevelOf answers -1 for null, so a null identifier needs no branch of its own.
  char* text = identifier ? identifier->CopyText(QueryLevelGroup, QueryLevelElement, 16) : nullptr;
  int level = LevelOf(text);
  std::free(text);
  return level;
}

ArchiveQuery::ArchiveQuery(ArchiveIndex& index, QueryModel model) : Index_(index), Model_(model) {}

int ArchiveQuery::GetClassUID(UID& uid) {
  uid = Model_ == PatientRootModel ? PatientRootQueryUID : StudyRootQueryUID;
  return 1;
}

namespace {

struct AskedKey {
  uint16_t Group, Element, TypeCode;
};

// The keys of identifier the index does not hold; identifier is drained,
// its elements handed to keys.
std::vector<AskedKey> KeysFromFiles(DICOMDataObject& identifier, DICOMDataObject& keys) {
  std::vector<AskedKey> fromFiles;
  while (VR* vr = identifier.Pop()) {
    bool own = vr->Element == 0x0000 || (vr->Group == QueryLevelGroup && vr->Element == QueryLevelElement) ||
               FindIndexAttribute(vr->Group, vr->Element);
    // Such a key is noted here and still goes into keys below, so BuildFindQuery sees the whole
    // request except the group lengths.
    if (!own) fromFiles.push_back({vr->Group, vr->Element, vr->TypeCode});
    if (vr->Element == 0x0000)
      delete vr;  // a group length Pop made
    else
      keys.Push(vr);
  }
  return fromFiles;
}

// Moves the asked elements of the file name in folder into result; an
// element the file lacks (or a file that cannot be read) is returned empty.
void AddKeysFromFile(const std::string& folder, const std::string& name, const std::vector<AskedKey>& asked,
                     DICOMDataObject& result) {
  FileCodec codec;
  DICOMDataObject file;
  std::string path = folder + "/" + name;
  // An empty name would make the path the folder itself, so it is treated like a file that cannot
  // be read.
  if (!name.empty() && codec.LoadDICOMFile(path.c_str(), &file)) {
    while (VR* vr = file.Pop()) {
      // What result already holds is skipped, so a value from the index wins over the file's.
      bool wanted = vr->Element != 0x0000 && !result.GetVR(vr->Group, vr->Element);
      if (wanted) {
        wanted = false;
        for (const AskedKey& key : asked) wanted |= key.Group == vr->Group && key.Element == vr->Element;
      }
      if (wanted)
        result.Push(vr);
      else
        delete vr;
    }
  }
  // This pass also runs when the load failed. It gives an empty element the type code it had in
  // the identifier, as there is no file element to take it from.
  for (const AskedKey& key : asked) {
    if (result.GetVR(key.Group, key.Element)) continue;
    VR* empty = new VR(key.Group, key.Element, 0, 0);
    empty->TypeCode = key.TypeCode;
    result.Push(empty);
  }
}

}  // namespace

int ArchiveQuery::CollectResults(DICOMDataObject* identifier, Array<DICOMDataObject*>& results) {
  LastMatches = 0;
  // The level must be read before KeysFromFiles empties the identifier. Both Last values are set
  // before the first return, so a failed call does not show the matches of the one before.
  LastLevel = IdentifierLevel(identifier);
  if (!identifier) return 0;
  DICOMDataObject keys;
  std::vector<AskedKey> fromFiles = KeysFromFiles(*identifier, keys);
  IndexQuery query;
  if (!BuildFindQuery(Model_, LastLevel, keys, query, !fromFiles.empty())) return 0;
  // LevelTexts has no entry for -1, so this has to stay behind BuildFindQuery, which fails for a
  // level the model does not have.
  LevelText = LevelTexts[LastLevel];
  std::vector<std::vector<std::string>> rows;
  if (!Index_.Select(query, rows)) return 0;
  for (const std::vector<std::string>& row : rows) {
    auto result = std::make_unique<DICOMDataObject>();
    for (size_t c = 0; c < query.Returned.size() && c < row.size(); ++c) {
      const IndexAttribute& attribute = *query.Returned[c];
      result->SetString(attribute.Group, attribute.Element, row[c].c_str(), attribute.TypeCode,
                        attribute.TypeCode != TypeUI);
    }
    // The last column is taken as the name of the file; the last argument of BuildFindQuery told
    // it that files would be read.
    if (!fromFiles.empty()) AddKeysFromFile(Index_.Folder(), row.back(), fromFiles, *result);
    results.Add(result.release());  // the provider's from now on
  }
  LastMatches = static_cast<unsigned>(rows.size());
  return 1;
}

}  // namespace dimsekit
