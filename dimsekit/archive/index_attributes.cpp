/*
 * Holds one table of the DICOM attributes the index can answer, each with its tag, type, level,
 * SQL expression, way of matching and kind of key, and the functions that read it. Stored
 * attributes name a column, while the counts and a study's list of modalities are subqueries tied
 * to the outer row by its table alias. An IndexLevel serves as index into the arrays of level
 * texts, tables and aliases, so these must keep the order of the levels.
 */
#include <dimsekit/archive/index_attributes.h>

#include <cstring>

#include <dimsekit/model/type_code.h>

namespace dimsekit {

// In level order; within a level the unique key first, then the required
// keys, as PS3.4 lists them.
const IndexAttribute IndexAttributes[] = {
    {0x0010, 0x0020, TypeLO, PatientLevel, "patient_id", MatchText, UniqueKey, false},
    {0x0010, 0x0010, TypePN, PatientLevel, "patient_name", MatchText, RequiredKey, false},
    {0x0010, 0x0030, TypeDA, PatientLevel, "birth_date", MatchDateRange, OptionalKey, false},
    {0x0010, 0x0040, TypeCS, PatientLevel, "sex", MatchText, OptionalKey, false},
    {0x0020, 0x1200, TypeIS, PatientLevel, "(SELECT COUNT(*) FROM studies WHERE patient_ref = p.id)", MatchNever,
     OptionalKey, true},
    {0x0020, 0x1202, TypeIS, PatientLevel,
     "(SELECT COUNT(*) FROM series JOIN studies ON series.study_ref = studies.id WHERE studies.patient_ref = p.id)",
     MatchNever, OptionalKey, true},
    {0x0020, 0x1204, TypeIS, PatientLevel,
     "(SELECT COUNT(*) FROM instances JOIN series ON instances.series_ref = series.id JOIN studies ON "
     "series.study_ref = studies.id WHERE studies.patient_ref = p.id)",
     MatchNever, OptionalKey, true},

    {0x0020, 0x000D, TypeUI, StudyLevel, "study_uid", MatchUIDList, UniqueKey, false},
    {0x0008, 0x0020, TypeDA, StudyLevel, "study_date", MatchDateRange, RequiredKey, false},
    {0x0008, 0x0030, TypeTM, StudyLevel, "study_time", MatchDateRange, RequiredKey, false},
    {0x0008, 0x0050, TypeSH, StudyLevel, "accession", MatchText, RequiredKey, false},
    {0x0020, 0x0010, TypeSH, StudyLevel, "study_id", MatchText, RequiredKey, false},
    {0x0008, 0x1030, TypeLO, StudyLevel, "study_description", MatchText, OptionalKey, false},
    {0x0008, 0x0090, TypePN, StudyLevel, "referring_physician", MatchText, OptionalKey, false},
    {0x0008, 0x0061, TypeCS, StudyLevel,
     "(SELECT group_concat(modality, '\\') FROM (SELECT DISTINCT modality FROM series WHERE study_ref = st.id AND "
     "modality <> '' ORDER BY modality))",
     MatchModalities, OptionalKey, true},
    {0x0020, 0x1206, TypeIS, StudyLevel, "(SELECT COUNT(*) FROM series WHERE study_ref = st.id)", MatchNever,
     OptionalKey, true},
    {0x0020, 0x1208, TypeIS, StudyLevel,
     "(SELECT COUNT(*) FROM instances JOIN series ON instances.series_ref = series.id WHERE series.study_ref = st.id)",
     MatchNever, OptionalKey, true},

    {0x0020, 0x000E, TypeUI, SeriesLevel, "series_uid", MatchUIDList, UniqueKey, false},
    {0x0008, 0x0060, TypeCS, SeriesLevel, "modality", MatchText, RequiredKey, false},
    {0x0020, 0x0011, TypeIS, SeriesLevel, "series_number", MatchText, RequiredKey, false},
    {0x0008, 0x103E, TypeLO, SeriesLevel, "series_description", MatchText, OptionalKey, false},
    {0x0018, 0x0015, TypeCS, SeriesLevel, "body_part", MatchText, OptionalKey, false},
    {0x0008, 0x0021, TypeDA, SeriesLevel, "series_date", MatchDateRange, OptionalKey, false},
    {0x0020, 0x1209, TypeIS, SeriesLevel, "(SELECT COUNT(*) FROM instances WHERE series_ref = se.id)", MatchNever,
     OptionalKey, true},

    {0x0008, 0x0018, TypeUI, InstanceLevel, "sop_uid", MatchUIDList, UniqueKey, false},
    {0x0020, 0x0013, TypeIS, InstanceLevel, "instance_number", MatchText, RequiredKey, false},
    {0x0008, 0x0016, TypeUI, InstanceLevel, "sop_class", MatchUIDList, OptionalKey, false},
    {0x0008, 0x0023, TypeDA, InstanceLevel, "content_date", MatchDateRange, OptionalKey, false},
};
// Taken from the array, so a new entry is counted by itself. The entries whose last field is true
// are computed for each row and have no column: a patient with two studies of 3 and 1 series gets
// 4 as the series count, and a study with series of CT, CT and SR gets the modalities CT and SR
// joined by one backslash. The counts are returned but not matched, hence MatchNever.
const unsigned IndexAttributeCount = sizeof IndexAttributes / sizeof IndexAttributes[0];

// The lowest level is called IMAGE in a DICOM identifier, although its table is named instances.
const char* const LevelTexts[] = {"PATIENT", "STUDY", "SERIES", "IMAGE"};

int LevelOf(const char* text) {
  if (!text) return -1;
  size_t length = std::strlen(text);
  while (length && (text[length - 1] == ' ' || text[length - 1] == '\0')) --length;
  // Length and letters must both agree. "STUDY " is cut to five letters and gives StudyLevel;
  // "STUD", "study", " STUDY" and an empty text give -1.
  for (int level = PatientLevel; level <= InstanceLevel; ++level)
    if (std::strlen(LevelTexts[level]) == length && !std::strncmp(LevelTexts[level], text, length)) return level;
  return -1;
}

IndexLevel LevelIn(const IndexAttribute& attribute, QueryModel model) {
  // Study Root has no patient level, so a patient's name or birth date counts there as an
  // attribute of the study. The other levels are the same in both models.
  return model == StudyRootModel && attribute.Level == PatientLevel ? StudyLevel : attribute.Level;
}

KeyKind KeyIn(const IndexAttribute& attribute, QueryModel model) {
  // Once the Patient ID has moved to the study level it would be a second unique key beside the
  // Study Instance UID, so under Study Root it is only a required one.
  if (model == StudyRootModel && attribute.Level == PatientLevel && attribute.Key == UniqueKey) return RequiredKey;
  return attribute.Key;
}

// Null means that the index does not hold the tag, and ArchiveQuery then reads it from a file.
// Adding an entry to the table therefore also changes where that key is answered from. The first
// hit is returned, so a tag should be listed once.
const IndexAttribute* FindIndexAttribute(uint16_t group, uint16_t element) {
  for (unsigned i = 0; i < IndexAttributeCount; ++i)
    if (IndexAttributes[i].Group == group && IndexAttributes[i].Element == element) return &IndexAttributes[i];
  return nullptr;
}

const char* LevelTable(IndexLevel level) {
  // The subqueries in the attribute table spell these names out as well, so a renamed table has to
  // be changed in both places.
  static const char* const tables[] = {"patients", "studies", "series", "instances"};
  // The level is not checked: a -1 from LevelOf must be turned away before it is used here or in
  // LevelAlias.
  return tables[level];
}

const char* LevelAlias(IndexLevel level) {
  // The computed attributes refer to p.id, st.id and se.id, so a query that returns them must give
  // its tables exactly these aliases.
  static const char* const aliases[] = {"p", "st", "se", "i"};
  return aliases[level];
}

}  // namespace dimsekit
