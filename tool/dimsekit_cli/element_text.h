// An element's value as it stands in the dimsekit program's lines: texts
// without their padding, control characters escaped, numbers of the binary
// VRs decoded, bulk values as hex; long values cut with "...". The VR is
// the element's own (as the file or message carried it), else the
// dictionary's, else UN.
#pragma once

#include <cstdint>
#include <string>

namespace dimsekit {
class VR;
}  // namespace dimsekit

namespace dimsekit::tool::cli {

// The element's VR as described above, as a type code.
uint16_t ElementVR(const VR* vr);
// "PN" for a type code.
std::string VRName(uint16_t typeCode);
// The dictionary's keyword for the tag; "(private)" or "(unknown)" when it has none.
std::string Keyword(uint16_t group, uint16_t element);

// The value for a dump line: a text in double quotes (at most textLimit
// bytes), numbers separated by backslashes, bulk bytes in hex.
std::string DumpValue(const VR* vr, uint16_t typeCode, size_t textLimit = 128);
// The value for a table cell: the text without quotes and padding, or the
// numbers; escaped like a dump value.
std::string CellValue(const VR* vr, uint16_t typeCode);

}  // namespace dimsekit::tool::cli
