#include <dimsekit/archive/archive_query.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <dimsekit/archive/archive_index.h>
#include <dimsekit/archive/query_match.h>
#include <dimsekit/dimse/sop_classes.h>
#include <dimsekit/model/common_tags.h>
#include <dimsekit/model/type_code.h>

namespace dimsekit {

int IdentifierLevel(DICOMDataObject* identifier) {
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

int ArchiveQuery::CollectResults(DICOMDataObject* identifier, Array<DICOMDataObject*>& results) {
  LastMatches = 0;
  LastLevel = IdentifierLevel(identifier);
  IndexQuery query;
  if (!BuildFindQuery(Model_, LastLevel, *identifier, query)) return 0;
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
    results.Add(result.release());  // the provider's from now on
  }
  LastMatches = static_cast<unsigned>(rows.size());
  return 1;
}

}  // namespace dimsekit
