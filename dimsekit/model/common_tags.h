// Tags of the data-set elements that the toolkit and its program read or
// write by name, in one place: the SOP Common module's class and instance
// UIDs, which say what a stored object is, and the query keys of the find
// and move identifiers. Command elements (group 0000) live in the DIMSE
// command table instead.
#pragma once

#include <cstdint>

namespace dimsekit {

const uint16_t SOPClassUIDGroup = 0x0008, SOPClassUIDElement = 0x0016;        // (0008,0016) SOP Class UID
const uint16_t SOPInstanceUIDGroup = 0x0008, SOPInstanceUIDElement = 0x0018;  // (0008,0018) SOP Instance UID
// (0008,0058) Failed SOP Instance UID List, the identifier of a retrieve's final response
const uint16_t FailedSOPInstanceUIDListGroup = 0x0008, FailedSOPInstanceUIDListElement = 0x0058;

const uint16_t StudyDateGroup = 0x0008, StudyDateElement = 0x0020;            // (0008,0020) Study Date
const uint16_t QueryLevelGroup = 0x0008, QueryLevelElement = 0x0052;          // (0008,0052) Query/Retrieve Level
const uint16_t ModalityGroup = 0x0008, ModalityElement = 0x0060;              // (0008,0060) Modality
const uint16_t PatientNameGroup = 0x0010, PatientNameElement = 0x0010;        // (0010,0010) Patient's Name
const uint16_t PatientIDGroup = 0x0010, PatientIDElement = 0x0020;            // (0010,0020) Patient ID
const uint16_t SeriesNumberGroup = 0x0020, SeriesNumberElement = 0x0011;      // (0020,0011) Series Number
const uint16_t InstanceNumberGroup = 0x0020, InstanceNumberElement = 0x0013;  // (0020,0013) Instance Number

}  // namespace dimsekit
