// Generated studies for the archive's tests: four patients' worth of small
// images (4 x 4 pixels) whose query keys differ in the ways C-FIND
// matching tells apart (names for wildcards, dates and times for ranges,
// several modalities, a name with a quote). Each object is one Instance
// row; Write saves them as Part-10 files (explicit VR little endian).
//   PID001 DOE^JOHN    1.2.999.77.1 20240105 101500 ACC001 CHEST CT   CT #1 (3), CT #2 (2)
//                      1.2.999.77.2 20240220 083000 ACC002 HEAD MR    MR #1 (2)
//   PID002 DOE^JANE    1.2.999.77.3 20231111 230000 ACC003 ABDOMEN CT CT #1 (1), OT #99 (1)
//   PID003 SMITH^ANNA  1.2.999.77.4 20240301 120000 ACC004 KNEE MR    MR #1 (2)
//   PID004 O'NEIL^PAT  1.2.999.77.5 20220707 070707 ACC'5  [X-RAY]    CR #1 (1)
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/linkless_codec.h"
#include "tests/support/sample_ct.h"

namespace dimsekit {

namespace archivestudies {

struct Instance {
  std::string PatientID, PatientName, BirthDate, Sex;
  std::string StudyUID, StudyDate, StudyTime, Accession, StudyID, StudyDescription;
  std::string SeriesUID, Modality, SeriesNumber;
  std::string SOPClass, SOPInstanceUID, InstanceNumber;
};

inline std::vector<Instance> Studies() {
  struct SeriesRow {
    int Patient;
    const char* Study;
    const char* Date;
    const char* Time;
    const char* Accession;
    const char* Description;
    const char* Series;
    const char* Modality;
    const char* Number;
    int Count;
  };
  const char* const patients[][4] = {{"PID001", "DOE^JOHN", "19700101", "M"},
                                     {"PID002", "DOE^JANE", "19851231", "F"},
                                     {"PID003", "SMITH^ANNA", "20000615", "F"},
                                     {"PID004", "O'NEIL^PAT", "19500505", "M"}};
  const SeriesRow rows[] = {
      {0, "1.2.999.77.1", "20240105", "101500", "ACC001", "CHEST CT", "1.2.999.77.1.1", "CT", "1", 3},
      {0, "1.2.999.77.1", "20240105", "101500", "ACC001", "CHEST CT", "1.2.999.77.1.2", "CT", "2", 2},
      {0, "1.2.999.77.2", "20240220", "083000", "ACC002", "HEAD MR", "1.2.999.77.2.1", "MR", "1", 2},
      {1, "1.2.999.77.3", "20231111", "230000", "ACC003", "ABDOMEN CT", "1.2.999.77.3.1", "CT", "1", 1},
      {1, "1.2.999.77.3", "20231111", "230000", "ACC003", "ABDOMEN CT", "1.2.999.77.3.2", "OT", "99", 1},
      {2, "1.2.999.77.4", "20240301", "120000", "ACC004", "KNEE MR", "1.2.999.77.4.1", "MR", "1", 2},
      {3, "1.2.999.77.5", "20220707", "070707", "ACC'5", "[X-RAY]", "1.2.999.77.5.1", "CR", "1", 1},
  };
  std::vector<Instance> instances;
  for (const SeriesRow& row : rows) {
    for (int n = 1; n <= row.Count; ++n) {
      Instance i;
      i.PatientID = patients[row.Patient][0];
      i.PatientName = patients[row.Patient][1];
      i.BirthDate = patients[row.Patient][2];
      i.Sex = patients[row.Patient][3];
      i.StudyUID = row.Study;
      i.StudyDate = row.Date;
      i.StudyTime = row.Time;
      i.Accession = row.Accession;
      i.StudyID = "ST" + std::string(row.Study).substr(11);
      i.StudyDescription = row.Description;
      i.SeriesUID = row.Series;
      i.Modality = row.Modality;
      i.SeriesNumber = row.Number;
      i.SOPClass = std::string(row.Modality) == "MR"   ? "1.2.840.10008.5.1.4.1.1.4"
                   : std::string(row.Modality) == "CT" ? "1.2.840.10008.5.1.4.1.1.2"
                   : std::string(row.Modality) == "CR" ? "1.2.840.10008.5.1.4.1.1.1"
                                                       : "1.2.840.10008.5.1.4.1.1.7";
      i.SOPInstanceUID = std::string(row.Series) + "." + std::to_string(n);
      i.InstanceNumber = std::to_string(n);
      instances.push_back(i);
    }
  }
  return instances;
}

// The instance as a data set (file meta group with its transfer syntax included).
inline DICOMObject* Build(const Instance& i, const char* transferSyntax = "1.2.840.10008.1.2.1") {
  using sample_ct::PushText;
  using sample_ct::PushUInt16;
  DICOMObject* object = new DICOMDataObject;
  PushText(object, 0x0002, 0x0010, TypeUI, transferSyntax);
  PushText(object, 0x0008, 0x0016, TypeUI, i.SOPClass.c_str());
  PushText(object, 0x0008, 0x0018, TypeUI, i.SOPInstanceUID.c_str());
  PushText(object, 0x0008, 0x0020, TypeDA, i.StudyDate.c_str());
  PushText(object, 0x0008, 0x0030, TypeTM, i.StudyTime.c_str());
  PushText(object, 0x0008, 0x0050, TypeSH, i.Accession.c_str());
  PushText(object, 0x0008, 0x0060, TypeCS, i.Modality.c_str());
  PushText(object, 0x0008, 0x1030, TypeLO, i.StudyDescription.c_str());
  PushText(object, 0x0010, 0x0010, TypePN, i.PatientName.c_str());
  PushText(object, 0x0010, 0x0020, TypeLO, i.PatientID.c_str());
  PushText(object, 0x0010, 0x0030, TypeDA, i.BirthDate.c_str());
  PushText(object, 0x0010, 0x0040, TypeCS, i.Sex.c_str());
  PushText(object, 0x0020, 0x000D, TypeUI, i.StudyUID.c_str());
  PushText(object, 0x0020, 0x000E, TypeUI, i.SeriesUID.c_str());
  PushText(object, 0x0020, 0x0010, TypeSH, i.StudyID.c_str());
  PushText(object, 0x0020, 0x0011, TypeIS, i.SeriesNumber.c_str());
  PushText(object, 0x0020, 0x0013, TypeIS, i.InstanceNumber.c_str());
  PushUInt16(object, 0x0028, 0x0002, 1);
  PushText(object, 0x0028, 0x0004, TypeCS, "MONOCHROME2");
  PushUInt16(object, 0x0028, 0x0010, 4);
  PushUInt16(object, 0x0028, 0x0011, 4);
  PushUInt16(object, 0x0028, 0x0100, 16);
  PushUInt16(object, 0x0028, 0x0101, 12);
  PushUInt16(object, 0x0028, 0x0102, 11);
  PushUInt16(object, 0x0028, 0x0103, 0);
  sample_ct::PushUInt16s(object, 0x7FE0, 0x0010, TypeOW, sample_ct::Ramp(4, 4));
  return object;
}

// Writes every instance into folder as SOPInstanceUID.dcm; the paths written, in order.
inline std::vector<std::string> Write(const std::string& folder, const std::vector<Instance>& instances) {
  std::vector<std::string> paths;
  for (const Instance& i : instances) {
    std::unique_ptr<DICOMObject> object(Build(i));
    LinklessCodec codec;
    std::string path = folder + "/" + i.SOPInstanceUID + ".dcm";
    if (codec.SaveDICOMFile(path.c_str(), Part10Format, object.get())) paths.push_back(path);
  }
  return paths;
}

}  // namespace archivestudies

}  // namespace dimsekit
