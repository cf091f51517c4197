// Tags of the data-set elements that the toolkit and its program read by
// name, in one place: the SOP Common module's class and instance UIDs,
// which say what a stored object is. Command elements (group 0000) live in
// the DIMSE command table instead.
#pragma once

#include <cstdint>

namespace dimsekit {

const uint16_t SOPClassUIDGroup = 0x0008, SOPClassUIDElement = 0x0016;        // (0008,0016) SOP Class UID
const uint16_t SOPInstanceUIDGroup = 0x0008, SOPInstanceUIDElement = 0x0018;  // (0008,0018) SOP Instance UID

}  // namespace dimsekit
