// The attributes the archive's index holds, one row each: the level whose
// table keeps it, its column, how a query matches it, and the key it is at
// its level of the Patient Root and Study Root query models (unique,
// required, optional). A few rows are derived (counts, the modalities of a
// study): computed from the levels below when asked, never stored, never
// matched except ModalitiesInStudy.
// Tables and their aliases in every statement: patients p, studies st,
// series se, instances i; each row of a level refers to its parent's id.
#pragma once

#include <cstdint>

namespace dimsekit {

enum IndexLevel { PatientLevel = 0, StudyLevel = 1, SeriesLevel = 2, InstanceLevel = 3 };
enum QueryModel { PatientRootModel = 0, StudyRootModel = 1 };

enum MatchKind {
  MatchText,        // single value, or wildcards * and ?
  MatchUIDList,     // single value or a list of UIDs separated by backslashes
  MatchDateRange,   // single value or a range A-B, A- or -B (DA, TM, DT)
  MatchModalities,  // a study has a series of one of the modalities listed
  MatchNever,       // returned only: a key of this row constrains nothing
};

enum KeyKind { OptionalKey, RequiredKey, UniqueKey };

struct IndexAttribute {
  uint16_t Group, Element;
  uint16_t TypeCode;   // the VR its values go out in
  IndexLevel Level;    // whose table holds it (derived: at which level it is asked)
  const char* Column;  // the column of that table; derived: an SQL expression over p, st, se
  MatchKind Match;
  KeyKind Key;         // at Level in the Patient Root model (Study Root: see KeyIn)
  bool Derived;
};

extern const IndexAttribute IndexAttributes[];
extern const unsigned IndexAttributeCount;

// The Query/Retrieve Level texts, by IndexLevel: PATIENT, STUDY, SERIES, IMAGE.
extern const char* const LevelTexts[];
// The level a (0008,0052) value names (trailing spaces ignored); -1 for none of them.
int LevelOf(const char* text);

// Where an attribute belongs in a model: the Study Root model has no
// patient level, so the patients' attributes are keys of its STUDY level.
IndexLevel LevelIn(const IndexAttribute& attribute, QueryModel model);
// Its key kind there: Patient ID is the unique key of the Patient Root
// model's PATIENT level, a required key of the Study Root model's STUDY level.
KeyKind KeyIn(const IndexAttribute& attribute, QueryModel model);
// The row of a tag, or null when the index does not hold it.
const IndexAttribute* FindIndexAttribute(uint16_t group, uint16_t element);

// The table of a level and its alias, e.g. "studies", "st".
const char* LevelTable(IndexLevel level);
const char* LevelAlias(IndexLevel level);

}  // namespace dimsekit
