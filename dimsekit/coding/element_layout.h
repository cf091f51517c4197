// Wire constants of encoded data elements: the special tags, the undefined
// length, and the one table of value representations that take the long
// explicit form (VR, two reserved bytes 00 00, 32-bit length) instead of the
// short form (VR, 16-bit length). The table follows PS3.5 section 7.1.2, so
// that newer representations such as OF, OD, OL, OV, SV, UV, UC and UR
// (Float Pixel Data, Retrieve URL, ...) keep the stream in step.
//   short: [gggg eeee] "PN" [llll]           (8 header bytes)
//   long:  [gggg eeee] "OB" 00 00 [llllllll] (12 header bytes)
//   item:  [FFFE E000] [llllllll]            (no VR in any syntax)
#pragma once

#include <cstdint>

namespace dimsekit {

const uint16_t ItemGroup = 0xFFFE;
const uint16_t ItemElement = 0xE000;               // (FFFE,E000) item
const uint16_t ItemDelimiterElement = 0xE00D;      // (FFFE,E00D) item delimiter
const uint16_t SequenceDelimiterElement = 0xE0DD;  // (FFFE,E0DD) sequence delimiter
const uint16_t PixelDataGroup = 0x7FE0;
const uint16_t PixelDataElement = 0x0010;          // (7FE0,0010) pixel data
const uint16_t GroupLengthElement = 0x0000;        // (gggg,0000) group length
const uint16_t CommandGroup = 0x0000;
// The one command element below the DIMSE layer: the association keeps
// messages in order by whether a command set announces a data set, which it
// does unless its Data Set Type (0000,0800) is 0101H.
const uint16_t CommandDataSetTypeElement = 0x0800;
const uint16_t CommandNoDataSet = 0x0101;
const uint16_t MetaGroup = 0x0002;
const uint16_t TransferSyntaxElement = 0x0010;     // (0002,0010) transfer syntax UID

const uint32_t UndefinedLength = 0xFFFFFFFF;
const uint32_t ImplicitHeaderBytes = 8;    // group 2, element 2, length 4
const uint32_t DataItemHeaderBytes = 8;    // item or delimiter: group 2, element 2, length 4
const uint32_t ShortFormHeaderBytes = 8;   // group 2, element 2, VR 2, length 2
const uint32_t LongFormExtraBytes = 4;     // reserved 2 and the wider length 2 more than the short form
const uint32_t MaxShortFormLength = 0xFFFF;

// The representations written and read with the long explicit form.
extern const uint16_t LongFormVRs[];
extern const int LongFormVRCount;
bool IsLongFormVR(uint16_t typeCode);

}  // namespace dimsekit
