// The identifier of find and move from the command line: -L LEVEL and
// -k KEY[=VALUE] keys named by keyword (PatientName) or tag ((0010,0010),
// 0010,0010 or 00100010), under the Patient Root or Study Root model.
//   -L STUDY -k PatientID=12345 -k StudyInstanceUID
// A key without a value asks for it to be returned; the Query/Retrieve
// Level comes from -L. A key inside a sequence is named SEQUENCE.KEY
// (ScheduledProcedureStepSequence.Modality=CT): the keys of one sequence
// go into its one item. Values match as the archive reads them: a single
// value, a wildcard (DOE*), a range (20240101-20241231), a list of UIDs
// separated by backslashes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CLI {
class App;
}  // namespace CLI

namespace dimsekit {
class DICOMDataObject;
class VR;
}  // namespace dimsekit

namespace dimsekit::tool::cli {

struct QuerySettings {
  std::string Level;              // PATIENT, STUDY, SERIES or IMAGE (any case); empty: no level (worklist)
  std::vector<std::string> Keys;  // KEY[=VALUE] as given
  bool PatientRoot = false;       // -P; else Study Root (-S, the default)
};
// -L (required unless levelOptional), -k, -P and -S.
void AddQueryOptions(CLI::App* command, QuerySettings& settings, bool levelOptional = false);

// One key of the identifier.
struct QueryKey {
  uint16_t Group = 0, Element = 0;
  uint16_t TypeCode = 0;  // the dictionary's VR, 0 when it has none
  std::string Keyword;    // as the table heads its column
  std::string Value;
  bool HasValue = false;
  // A key inside the sequence Group,Element: its own tag and VR.
  bool Nested = false;
  uint16_t ItemGroup = 0, ItemElement = 0, ItemTypeCode = 0;
};
// The key's element in result: the element itself, or for a nested key the
// element in the sequence's first item; null when absent.

// Reads the keys; false, after saying which key is wrong and why, when one
// cannot be read or the level does not fit the model.
bool ReadQueryKeys(const QuerySettings& settings, std::vector<QueryKey>& keys);
// The identifier: the level, then every key with its value (texts padded to
// even length, numbers of US, SS, UL and SL as binary).
void BuildIdentifier(const QuerySettings& settings, const std::vector<QueryKey>& keys, DICOMDataObject& identifier);
VR* KeyElement(DICOMDataObject* result, const QueryKey& key);
// The SOP class of the model for find or move.
const char* QueryModelUID(const QuerySettings& settings);
const char* RetrieveModelUID(const QuerySettings& settings);

}  // namespace dimsekit::tool::cli
