// The table of queries the archive's tests put to the generated studies
// (archive_studies.h), each with exactly the matches it must get: the
// unique key of the level asked, in the order the archive stored them.
// Wildcards, ranges, UID lists, keys of the levels above, a derived key and
// values that carry SQL's quote and GLOB's bracket are among them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dimsekit {

namespace archivequeries {

struct Key {
  uint16_t Group, Element;
  std::string Value;  // "" for a key asked to be returned
};

struct Query {
  const char* Name;
  bool PatientRoot;
  const char* Level;  // PATIENT, STUDY, SERIES, IMAGE
  std::vector<Key> Keys;
  std::vector<std::string> Expected;  // the unique key of each match
};

// The tag of the unique key of each level.
inline Key UniqueKeyOf(const std::string& level) {
  if (level == "PATIENT") return {0x0010, 0x0020, ""};
  if (level == "STUDY") return {0x0020, 0x000D, ""};
  if (level == "SERIES") return {0x0020, 0x000E, ""};
  return {0x0008, 0x0018, ""};
}

inline std::vector<Query> Queries() {
  const std::string s1 = "1.2.999.77.1", s2 = "1.2.999.77.2", s3 = "1.2.999.77.3", s4 = "1.2.999.77.4",
                    s5 = "1.2.999.77.5";
  return {
      {"every study", false, "STUDY", {}, {s1, s2, s3, s4, s5}},
      {"name wildcard *", false, "STUDY", {{0x0010, 0x0010, "DOE*"}}, {s1, s2, s3}},
      {"name wildcard ?", false, "STUDY", {{0x0010, 0x0010, "DOE^J?HN"}}, {s1, s2}},
      {"name single value", false, "STUDY", {{0x0010, 0x0010, "SMITH^ANNA"}}, {s4}},
      {"name with a quote", false, "STUDY", {{0x0010, 0x0010, "O'NEIL^PAT"}}, {s5}},
      {"name that is no one's", false, "STUDY", {{0x0010, 0x0010, "NOBODY"}}, {}},
      {"quote as an SQL attack", false, "STUDY", {{0x0010, 0x0010, "x' OR '1'='1"}}, {}},
      {"date range", false, "STUDY", {{0x0008, 0x0020, "20240101-20240229"}}, {s1, s2}},
      {"date from", false, "STUDY", {{0x0008, 0x0020, "20240201-"}}, {s2, s4}},
      {"date up to", false, "STUDY", {{0x0008, 0x0020, "-20231231"}}, {s3, s5}},
      {"date single value", false, "STUDY", {{0x0008, 0x0020, "20231111"}}, {s3}},
      {"time range", false, "STUDY", {{0x0008, 0x0030, "0800-1100"}}, {s1, s2}},
      {"time range to the minute", false, "STUDY", {{0x0008, 0x0030, "1000-1015"}}, {s1}},
      {"study UID list", false, "STUDY", {{0x0020, 0x000D, s1 + "\\" + s4}}, {s1, s4}},
      {"accession single value", false, "STUDY", {{0x0008, 0x0050, "ACC003"}}, {s3}},
      {"description wildcard", false, "STUDY", {{0x0008, 0x1030, "*CT"}}, {s1, s3}},
      {"bracket stands for itself", false, "STUDY", {{0x0008, 0x1030, "[X*"}}, {s5}},
      {"modalities in study", false, "STUDY", {{0x0008, 0x0061, "MR"}}, {s2, s4}},
      {"modalities list", false, "STUDY", {{0x0008, 0x0061, "OT\\CR"}}, {s3, s5}},
      {"keys combined", false, "STUDY", {{0x0010, 0x0010, "DOE*"}, {0x0008, 0x0020, "2024-"}}, {s1, s2}},
      {"every patient", true, "PATIENT", {}, {"PID001", "PID002", "PID003", "PID004"}},
      {"patient birth date range", true, "PATIENT", {{0x0010, 0x0030, "19800101-20001231"}}, {"PID002", "PID003"}},
      {"patient sex", true, "PATIENT", {{0x0010, 0x0040, "F"}}, {"PID002", "PID003"}},
      {"patient name wildcard", true, "PATIENT", {{0x0010, 0x0010, "*A*"}}, {"PID002", "PID003", "PID004"}},
      {"patient root studies of a patient", true, "STUDY", {{0x0010, 0x0020, "PID001"}}, {s1, s2}},
      {"patient root study date range", true, "STUDY", {{0x0010, 0x0020, "PID001"}, {0x0008, 0x0020, "20240201-"}},
       {s2}},
      {"series of a study", false, "SERIES", {{0x0020, 0x000D, s1}}, {s1 + ".1", s1 + ".2"}},
      {"series by modality", false, "SERIES", {{0x0008, 0x0060, "CT"}}, {s1 + ".1", s1 + ".2", s3 + ".1"}},
      {"series by number", false, "SERIES", {{0x0020, 0x0011, "99"}}, {s3 + ".2"}},
      {"patient root series", true, "SERIES", {{0x0010, 0x0020, "PID002"}, {0x0020, 0x000D, s3}, {0x0008, 0x0060, "OT"}},
       {s3 + ".2"}},
      {"images of a series", false, "IMAGE", {{0x0020, 0x000E, s1 + ".1"}}, {s1 + ".1.1", s1 + ".1.2", s1 + ".1.3"}},
      {"image by number", false, "IMAGE", {{0x0020, 0x000D, s1}, {0x0020, 0x0013, "2"}}, {s1 + ".1.2", s1 + ".2.2"}},
      {"image UID list", true, "IMAGE", {{0x0008, 0x0018, s2 + ".1.2\\" + s4 + ".1.1"}}, {s2 + ".1.2", s4 + ".1.1"}},
      {"image by class", false, "IMAGE", {{0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.4"}},
       {s2 + ".1.1", s2 + ".1.2", s4 + ".1.1", s4 + ".1.2"}},
  };
}

}  // namespace archivequeries

}  // namespace dimsekit
