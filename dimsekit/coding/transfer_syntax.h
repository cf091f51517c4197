// The transfer syntaxes of the standard, one row each: how elements are
// written (explicit or implicit VR, byte order), whether the data set is
// deflated, where its pixel data stand, and whether the syntax is retired.
// Every codec, the file reader and writer and the negotiation ask this
// table; nothing else tells syntaxes apart. It is not a codec: pixel data
// are never compressed or decompressed, only carried.
//   {"1.2.840.10008.1.2.4.50", "JPEG Baseline (Process 1)", explicit VR, little endian, not deflated, encapsulated}
// The encoding codes and TransferSyntaxPreference are the table seen as the
// element syntax of each row (100 implicit VR little endian, 101 explicit
// VR little endian, 102 explicit VR big endian), in the table's order.
#pragma once

#include <cstdint>

namespace dimsekit {

class VR;
class DICOMObject;

// Encoding codes: the element syntax of a transfer syntax.
enum EncodingCode {
  ImplicitLittleEndianCode = 100,
  ExplicitLittleEndianCode = 101,
  ExplicitBigEndianCode = 102,
};

// Where a syntax keeps the pixel data (7FE0,0010).
enum PixelDataForm {
  NativePixelData = 0,        // the values themselves, of defined length
  EncapsulatedPixelData = 1,  // fragments in items, compressed by the syntax's codec (or framed as they are)
  ReferencedPixelData = 2,    // outside the data set (JPIP, SMPTE ST 2110 streams); the data set has none
};

struct TransferSyntaxRow {
  const char* UID;
  const char* Name;   // as PS3.6 names it, "(Retired)" left out
  int ExplicitVR;     // 1: every element header carries its VR; 0: the dictionary supplies it
  int ByteOrder;      // LittleEndian or BigEndian (buffer.h)
  int Deflated;       // 1: the data set is one raw deflate stream (RFC 1951) after any file meta group
  int PixelData;      // a PixelDataForm
  int Retired;        // 1: retired from the standard; still read, written and relayed
};

// In order of preference: a syntax is chosen for sending in this order
// among the accepted ones. The first 26 rows are the order of the
// preference table that decoders, encoders and negotiation always had.
extern const TransferSyntaxRow TransferSyntaxTable[];
extern const int TransferSyntaxTableCount;
const int MaximumTransferSyntaxRows = 64;  // room for every row in fixed lists

// The row whose UID equals text exactly, or null.
const TransferSyntaxRow* FindTransferSyntax(const char* text);
// The row a (0002,0010) element names: at most its first 63 bytes as text
// (a NUL pad ends it), one trailing space dropped; null when not in the table.
const TransferSyntaxRow* TransferSyntaxOfElement(const VR* vr);
// The row the object's own (0002,0010) names (the syntax it was read in, for
// a loaded file or a received message), or null. Building state only.
const TransferSyntaxRow* TransferSyntaxOfObject(DICOMObject* object);
// Encoding code of a row's element syntax.
int EncodingCodeOf(const TransferSyntaxRow& row);
inline bool IsNativeSyntax(const TransferSyntaxRow& row) { return row.PixelData == NativePixelData; }

// The preference table of the encoding codes, derived from the rows: each
// row's UID with its EncodingCodeOf, in the same order.
struct TransferSyntaxEntry {
  const char* UID;
  int Code;
};
extern const TransferSyntaxEntry* const TransferSyntaxPreference;
extern const int TransferSyntaxPreferenceCount;

// Code of the first entry whose UID equals text exactly, or 0.
int TransferSyntaxCode(const char* text);
// Code of the syntax a (0002,0010) element names (see TransferSyntaxOfElement), or 0.
int TransferSyntaxCodeOfElement(const VR* vr);
// Byte order of an encoding code: 1 for 100 and 101, 2 otherwise.
int ByteOrderOfCode(int code);
// 1 for the codes whose elements carry their VR (101 and 102).
int IsExplicitCode(int code);
// A malloc'ed 65-byte zero-filled copy of the first preferred UID with that
// code, or null. The caller frees it.
char* TransferSyntaxForCode(int code);

}  // namespace dimsekit
