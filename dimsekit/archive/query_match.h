// The SQL of a query over the archive's index: an identifier's keys become
// the WHERE clause of one SELECT that joins the levels from patients down
// to the level asked, each key matched as PS3.4 C.2.2.2 has it:
//   empty value, or "*"       universal: every entity, the value returned
//   "DOE^J*", "CT?"           wildcards (GLOB; '[' stands for itself)
//   "1.2.3\1.2.4"             a list of UIDs (UI keys; one UID is a list of one)
//   "20240101-20240131"       a range; "A-" from A on, "-B" up to B (DA, TM, DT)
//   anything else             single value: equal
// Keys the index does not hold, or that belong below the level asked,
// constrain nothing. Every value travels as a bound parameter; the SQL
// text is made of the table's own column names only.
#pragma once

#include <string>
#include <vector>

#include <dimsekit/archive/index_attributes.h>

namespace dimsekit {

class DICOMObject;

struct IndexQuery {
  std::string Sql;                               // one SELECT
  std::vector<std::string> Binds;                // its parameters, in order
  std::vector<const IndexAttribute*> Returned;   // C-FIND: the attribute of each column of a row
};

// The SELECT of a C-FIND at level (an IndexLevel) in model: one row per
// matching entity of that level, with the unique and required keys of the
// level, the unique keys of the levels above it, and every key of the
// identifier the index holds at or above the level; withFile adds a last
// column, the file of the entity's first instance (for keys the index does
// not hold). False for a level the model does not have (the Study Root
// model has no PATIENT level).
bool BuildFindQuery(QueryModel model, int level, DICOMObject& identifier, IndexQuery& query, bool withFile = false);

// The SELECT of the instances a C-MOVE or C-GET identifier at level names:
// columns SOP Class UID, SOP Instance UID, file and transfer syntax ("":
// unknown), in the order they were first stored. False as BuildFindQuery.
bool BuildRetrieveQuery(QueryModel model, int level, DICOMObject& identifier, IndexQuery& query);

// Appends to where (" AND ..." form) the condition for column holding
// value as attribute's kind of match; false (nothing added) when the value
// matches universally.
bool AddMatch(const IndexAttribute& attribute, const std::string& column, const std::string& value,
              std::string& where, std::vector<std::string>& binds);

}  // namespace dimsekit
