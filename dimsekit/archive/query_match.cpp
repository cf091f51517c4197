#include <dimsekit/archive/query_match.h>

#include <dimsekit/archive/index_record.h>
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/vr.h>

namespace dimsekit {

namespace {

std::vector<std::string> SplitValues(const std::string& value) {
  std::vector<std::string> values;
  size_t start = 0;
  for (;;) {
    size_t end = value.find('\\', start);
    std::string one = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
    one = TrimmedValue(one.data(), one.size());
    if (!one.empty()) values.push_back(one);
    if (end == std::string::npos) return values;
    start = end + 1;
  }
}

std::string Placeholders(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += i ? ", ?" : "?";
  return text;
}

// A DICOM wildcard value as a GLOB pattern: * and ? keep their meaning,
// and '[', which GLOB would read as a set, stands for itself.
std::string GlobPattern(const std::string& value) {
  std::string pattern;
  for (char c : value) {
    if (c == '[')
      pattern += "[[]";
    else
      pattern += c;
  }
  return pattern;
}

// The column of an attribute in a statement: "st.study_date", or a derived one's expression.
std::string ColumnOf(const IndexAttribute& attribute) {
  if (attribute.Derived) return attribute.Column;
  return std::string(LevelAlias(attribute.Level)) + "." + attribute.Column;
}

// The FROM clause joining patients down to level.
std::string JoinsDownTo(int level) {
  std::string from = " FROM patients p";
  if (level >= StudyLevel) from += " JOIN studies st ON st.patient_ref = p.id";
  if (level >= SeriesLevel) from += " JOIN series se ON se.study_ref = st.id";
  if (level >= InstanceLevel) from += " JOIN instances i ON i.series_ref = se.id";
  return from;
}

// The file of the first instance stored of the entity a row of level is.
const char* FirstFileOf(int level) {
  static const char* const files[] = {
      "(SELECT instances.file FROM instances JOIN series ON instances.series_ref = series.id JOIN studies ON "
      "series.study_ref = studies.id WHERE studies.patient_ref = p.id ORDER BY instances.id LIMIT 1)",
      "(SELECT instances.file FROM instances JOIN series ON instances.series_ref = series.id WHERE series.study_ref "
      "= st.id ORDER BY instances.id LIMIT 1)",
      "(SELECT file FROM instances WHERE series_ref = se.id ORDER BY id LIMIT 1)",
      "i.file",
  };
  return files[level];
}

bool LevelInModel(QueryModel model, int level) {
  if (level < PatientLevel || level > InstanceLevel) return false;
  return !(model == StudyRootModel && level == PatientLevel);
}

// The identifier's value of attribute, trimmed; present says whether the key is there at all.
std::string KeyValue(DICOMObject& identifier, const IndexAttribute& attribute, bool& present) {
  VR* vr = identifier.GetVR(attribute.Group, attribute.Element);
  present = vr != nullptr;
  if (!vr || !vr->Data || !vr->Length) return "";
  return TrimmedValue(static_cast<const char*>(vr->Data), vr->Length);
}

// Whether attribute may be asked for in a query at level: stored ones at
// the level or above it, derived ones at their own level only.
bool Askable(const IndexAttribute& attribute, QueryModel model, int level) {
  int own = LevelIn(attribute, model);
  return attribute.Derived ? own == level : own <= level;
}

// The WHERE clause of every key of identifier that may be asked at level.
std::string Conditions(QueryModel model, int level, DICOMObject& identifier, std::vector<std::string>& binds,
                       std::vector<bool>* asked) {
  std::string where;
  for (unsigned i = 0; i < IndexAttributeCount; ++i) {
    const IndexAttribute& attribute = IndexAttributes[i];
    if (!Askable(attribute, model, level)) continue;
    bool present = false;
    std::string value = KeyValue(identifier, attribute, present);
    if (!present) continue;
    if (asked) (*asked)[i] = true;
    AddMatch(attribute, ColumnOf(attribute), value, where, binds);
  }
  return where.empty() ? "" : " WHERE 1" + where;
}

}  // namespace

bool AddMatch(const IndexAttribute& attribute, const std::string& column, const std::string& value,
              std::string& where, std::vector<std::string>& binds) {
  if (value.empty() || value == "*" || attribute.Match == MatchNever) return false;
  switch (attribute.Match) {
    case MatchUIDList: {
      std::vector<std::string> uids = SplitValues(value);
      if (uids.empty()) return false;
      where += " AND " + column + " IN (" + Placeholders(uids.size()) + ")";
      binds.insert(binds.end(), uids.begin(), uids.end());
      return true;
    }
    case MatchModalities: {
      std::vector<std::string> modalities = SplitValues(value);
      if (modalities.empty()) return false;
      where += " AND EXISTS (SELECT 1 FROM series m WHERE m.study_ref = st.id AND m.modality IN (" +
               Placeholders(modalities.size()) + "))";
      binds.insert(binds.end(), modalities.begin(), modalities.end());
      return true;
    }
    case MatchDateRange: {
      size_t dash = value.find('-');
      if (dash == std::string::npos) break;  // a single value
      std::string from = value.substr(0, dash), to = value.substr(dash + 1);
      where += " AND " + column + " <> ''";
      if (!from.empty()) {
        where += " AND " + column + " >= ?";
        binds.push_back(from);
      }
      if (!to.empty()) {
        // An end given to the minute takes in every second of that minute:
        // the bound is a prefix, so "1030" still admits "103059.5".
        where += " AND " + column + " <= ?";
        binds.push_back(to + "~");
      }
      return true;
    }
    case MatchText:
      if (value.find_first_of("*?") != std::string::npos) {
        where += " AND " + column + " GLOB ?";
        binds.push_back(GlobPattern(value));
        return true;
      }
      break;
    case MatchNever:
      return false;
  }
  where += " AND " + column + " = ?";
  binds.push_back(value);
  return true;
}

bool BuildFindQuery(QueryModel model, int level, DICOMObject& identifier, IndexQuery& query, bool withFile) {
  if (!LevelInModel(model, level)) return false;
  query = IndexQuery();
  std::vector<bool> asked(IndexAttributeCount, false);
  std::string where = Conditions(model, level, identifier, query.Binds, &asked);
  std::string columns;
  for (unsigned i = 0; i < IndexAttributeCount; ++i) {
    const IndexAttribute& attribute = IndexAttributes[i];
    if (!Askable(attribute, model, level)) continue;
    int own = LevelIn(attribute, model);
    KeyKind key = KeyIn(attribute, model);
    bool returned = asked[i] || (own == level && key != OptionalKey) || (own < level && key == UniqueKey);
    if (!returned) continue;
    columns += columns.empty() ? "SELECT " : ", ";
    columns += ColumnOf(attribute);
    query.Returned.push_back(&attribute);
  }
  if (withFile) columns += std::string(", ") + FirstFileOf(level);
  query.Sql = columns + JoinsDownTo(level) + where + " ORDER BY " + LevelAlias(static_cast<IndexLevel>(level)) + ".id";
  return true;
}

bool BuildRetrieveQuery(QueryModel model, int level, DICOMObject& identifier, IndexQuery& query) {
  if (!LevelInModel(model, level)) return false;
  query = IndexQuery();
  std::string where = Conditions(model, level, identifier, query.Binds, nullptr);
  query.Sql = "SELECT i.sop_class, i.sop_uid, i.file, i.transfer_syntax" + JoinsDownTo(InstanceLevel) + where +
              " ORDER BY i.id";
  return true;
}

}  // namespace dimsekit
