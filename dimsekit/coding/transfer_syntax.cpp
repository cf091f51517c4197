// TransferSyntaxTable: every transfer syntax of PS3.5 section 10 and PS3.6
// annex A, in order of preference. Left out: the retired RFC 2557 MIME
// (1.2.840.10008.1.2.6.1) and XML (1.2.840.10008.1.2.6.2) encodings, which
// are no element streams at all.
#include <dimsekit/coding/transfer_syntax.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <dimsekit/coding/buffer.h>
#include <dimsekit/coding/element_layout.h>
#include <dimsekit/model/dicom_object.h>

namespace dimsekit {

namespace {

// These three enums name the 0 and 1 of the int columns ExplicitVR, Deflated and Retired, so that
// a table row reads as words. The values matter: CodeOfRow tests ExplicitVR as a plain truth
// value.
enum { Implicit = 0, Explicit = 1 };
enum { Plain = 0, Deflate = 1 };
enum { Current = 0, Retired = 1 };
const int Little = LittleEndian, Big = BigEndian;
// Short names for the PixelDataForm values, used in the pixels column.
const int Native = NativePixelData, Fragments = EncapsulatedPixelData, Elsewhere = ReferencedPixelData;

}  // namespace

// Row order is behaviour. TransferSyntaxForCode returns the first row with a code, so 100 gives
// 1.2.840.10008.1.2, 101 gives 1.2.840.10008.1.2.1 and 102 gives 1.2.840.10008.1.2.2; the Papyrus
// row is implicit too and must stay behind the first row. Row addresses are identities as well:
// CanCarry compares row pointers, so a copied row would not count as the same syntax. The extern
// declaration in the header gives this constexpr array external linkage.
constexpr TransferSyntaxRow TransferSyntaxTable[] = {
    // UID                          name                                                        VR  order deflate pixels retired
    {"1.2.840.10008.1.2", "Implicit VR Little Endian", Implicit, Little, Plain, Native, Current},
    {"1.2.840.10008.1.2.1", "Explicit VR Little Endian", Explicit, Little, Plain, Native, Current},
    {"1.2.840.10008.1.2.2", "Explicit VR Big Endian", Explicit, Big, Plain, Native, Retired},
    {"1.2.840.10008.1.2.5", "RLE Lossless", Explicit, Little, Plain, Fragments, Current},
    {"1.2.840.10008.1.2.4.50", "JPEG Baseline (Process 1)", Explicit, Little, Plain, Fragments, Current},
    {"1.2.840.10008.1.2.4.51", "JPEG Extended (Process 2 & 4)", Explicit, Little, Plain, Fragments, Current},
    {"1.2.840.10008.1.2.4.52", "JPEG Extended (Process 3 & 5)", Explicit, Little, Plain, Fragments, Retired},
    {"1.2.840.10008.1.2.4.53", "JPEG Spectral Selection, Non-Hierarchical (Process 6 & 8)", Explicit, Little, Plain,
     Fragments, Retired},
    {"1.2.840.10008.1.2.4.54", "JPEG Spectral Selection, Non-Hierarchical (Process 7 & 9)", Explicit, Little, Plain,
     Fragments, Retired},
    {"1.2.840.10008.1.2.4.55", "JPEG Full Progression, Non-Hierarchical (Process 10 & 12)", Explicit, Little, Plain,
     Fragments, Retired},
    {"1.2.840.10008.1.2.4.56", "JPEG Full Progression, Non-Hierarchical (Process 11 & 13)", Explicit, Little, Plain,
     Fragments, Retired},
    {"1.2.840.10008.1.2.4.57", "JPEG Lossless, Non-Hierarchical (Process 14)", Explicit, Little, Plain, Fragments,
     Current},
    {"1.2.840.10008.1.2.4.58", "JPEG Lossless, Non-Hierarchical (Process 15)", Explicit, Little, Plain, Fragments,
     Retired},
    {"1.2.840.10008.1.2.4.59", "JPEG Extended, Hierarchical (Process 16 & 18)", Explicit, Little, Plain, Fragments,
     Retired},
    {"1.2.840.10008.1.2.4.60", "JPEG Extended, Hierarchical (Process 17 & 19)", Explicit, Little, Plain, Fragments,
     Retired},
    {"1.2.840.10008.1.2.4.61", "JPEG Spectral Selection, Hierarchical (Process 20 & 22)", Explicit, Little, Plain,
     Fragments, Retired},
    {"1.2.840.10008.1.2.4.62", "JPEG Spectral Selection, Hierarchical (Process 21 & 23)", Explicit, Little, Plain,
     Fragments, Retired},
    {"1.2.840.10008.1.2.4.63", "JPEG Full Progression, Hierarchical (Process 24 & 26)", Explicit, Little, Plain,
     Fragments, Retired},
    {"1.2.840.10008.1.2.4.64", "JPEG Full Progression, Hierarchical (Process 25 & 27)", Explicit, Little, Plain,
     Fragments, Retired},
    {"1.2.840.10008.1.2.4.65", "JPEG Lossless, Hierarchical (Process 28)", Explicit, Little, Plain, Fragments, Retired},
    {"1.2.840.10008.1.2.4.66", "JPEG Lossless, Hierarchical (Process 29)", Explicit, Little, Plain, Fragments, Retired},
    {"1.2.840.10008.1.2.4.70", "JPEG Lossless, Non-Hierarchical, First-Order Prediction (Process 14 [Selection Value 1])",
     Explicit, Little, Plain, Fragments, Current},
    {"1.2.840.10008.1.2.4.80", "JPEG-LS Lossless Image Compression", Explicit, Little, Plain, Fragments, Current},
    {"1.2.840.10008.1.2.4.81", "JPEG-LS Lossy (Near-Lossless) Image Compression", Explicit, Little, Plain, Fragments,
     Current},
    {"1.2.840.10008.1.2.4.90", "JPEG 2000 Image Compression (Lossless Only)", Explicit, Little, Plain, Fragments,
     Current},
    {"1.2.840.10008.1.2.4.91", "JPEG 2000 Image Compression", Explicit, Little, Plain, Fragments, Current},
    // Rows added to the original 26: natives first, so a native data set
    // still goes implicit, explicit little, explicit big, then deflated.
    {"1.2.840.10008.1.2.1.99", "Deflated Explicit VR Little Endian", Explicit, Little, Deflate, Native, Current},
    {"1.2.840.10008.1.2.1.98", "Encapsulated Uncompressed Explicit VR Little Endian", Explicit, Little, Plain,
     Fragments, Current},
    {"1.2.840.10008.1.2.4.92", "JPEG 2000 Part 2 Multi-component Image Compression (Lossless Only)", Explicit, Little,
     Plain, Fragments, Current},
    {"1.2.840.10008.1.2.4.93", "JPEG 2000 Part 2 Multi-component Image Compression", Explicit, Little, Plain,
     Fragments, Current},
    {"1.2.840.10008.1.2.4.100", "MPEG2 Main Profile / Main Level", Explicit, Little, Plain, Fragments, Current},
    {"1.2.840.10008.1.2.4.100.1", "Fragmentable MPEG2 Main Profile / Main Level", Explicit, Little, Plain, Fragments,
     Current},
    {"1.2.840.10008.1.2.4.101", "MPEG2 Main Profile / High Level", Explicit, Little, Plain, Fragments, Current},
    {"1.2.840.10008.1.2.4.101.1", "Fragmentable MPEG2 Main Profile / High Level", Explicit, Little, Plain, Fragments,
     Current},
    {"1.2.840.10008.1.2.4.102", "MPEG-4 AVC/H.264 High Profile / Level 4.1", Explicit, Little, Plain, Fragments,
     Current},
    {"1.2.840.10008.1.2.4.102.1", "Fragmentable MPEG-4 AVC/H.264 High Profile / Level 4.1", Explicit, Little, Plain,
     Fragments, Current},
    {"1.2.840.10008.1.2.4.103", "MPEG-4 AVC/H.264 BD-compatible High Profile / Level 4.1", Explicit, Little, Plain,
     Fragments, Current},
    {"1.2.840.10008.1.2.4.103.1", "Fragmentable MPEG-4 AVC/H.264 BD-compatible High Profile / Level 4.1", Explicit,
     Little, Plain, Fragments, Current},
    {"1.2.840.10008.1.2.4.104", "MPEG-4 AVC/H.264 High Profile / Level 4.2 For 2D Video", Explicit, Little, Plain,
     Fragments, Current},
    {"1.2.840.10008.1.2.4.104.1", "Fragmentable MPEG-4 AVC/H.264 High Profile / Level 4.2 For 2D Video", Explicit,
     Little, Plain, Fragments, Current},
    {"1.2.840.10008.1.2.4.105", "MPEG-4 AVC/H.264 High Profile / Level 4.2 For 3D Video", Explicit, Little, Plain,
     Fragments, Current},
    {"1.2.840.10008.1.2.4.105.1", "Fragmentable MPEG-4 AVC/H.264 High Profile / Level 4.2 For 3D Video", Explicit,
     Little, Plain, Fragments, Current},
    {"1.2.840.10008.1.2.4.106", "MPEG-4 AVC/H.264 Stereo High Profile / Level 4.2", Explicit, Little, Plain, Fragments,
     Current},
    {"1.2.840.10008.1.2.4.106.1", "Fragmentable MPEG-4 AVC/H.264 Stereo High Profile / Level 4.2", Explicit, Little,
     Plain, Fragments, Current},
    {"1.2.840.10008.1.2.4.107", "HEVC/H.265 Main Profile / Level 5.1", Explicit, Little, Plain, Fragments, Current},
    {"1.2.840.10008.1.2.4.108", "HEVC/H.265 Main 10 Profile / Level 5.1", Explicit, Little, Plain, Fragments, Current},
    {"1.2.840.10008.1.2.4.110", "JPEG XL Lossless", Explicit, Little, Plain, Fragments, Current},
    {"1.2.840.10008.1.2.4.111", "JPEG XL JPEG Recompression", Explicit, Little, Plain, Fragments, Current},
    {"1.2.840.10008.1.2.4.112", "JPEG XL", Explicit, Little, Plain, Fragments, Current},
    {"1.2.840.10008.1.2.4.201", "High-Throughput JPEG 2000 Image Compression (Lossless Only)", Explicit, Little, Plain,
     Fragments, Current},
    {"1.2.840.10008.1.2.4.202", "High-Throughput JPEG 2000 with RPCL Options Image Compression (Lossless Only)",
     Explicit, Little, Plain, Fragments, Current},
    {"1.2.840.10008.1.2.4.203", "High-Throughput JPEG 2000 Image Compression", Explicit, Little, Plain, Fragments,
     Current},
    {"1.2.840.10008.1.2.8.1", "Deflated Image Frame Compression", Explicit, Little, Plain, Fragments, Current},
    {"1.2.840.10008.1.2.4.94", "JPIP Referenced", Explicit, Little, Plain, Elsewhere, Current},
    {"1.2.840.10008.1.2.4.95", "JPIP Referenced Deflate", Explicit, Little, Deflate, Elsewhere, Current},
    {"1.2.840.10008.1.2.4.204", "JPIP HTJ2K Referenced", Explicit, Little, Plain, Elsewhere, Current},
    {"1.2.840.10008.1.2.4.205", "JPIP HTJ2K Referenced Deflate", Explicit, Little, Deflate, Elsewhere, Current},
    {"1.2.840.10008.1.2.7.1", "SMPTE ST 2110-20 Uncompressed Progressive Active Video", Explicit, Little, Plain,
     Elsewhere, Current},
    {"1.2.840.10008.1.2.7.2", "SMPTE ST 2110-20 Uncompressed Interlaced Active Video", Explicit, Little, Plain,
     Elsewhere, Current},
    {"1.2.840.10008.1.2.7.3", "SMPTE ST 2110-30 PCM Digital Audio", Explicit, Little, Plain, Elsewhere, Current},
    {"1.2.840.10008.1.20", "Papyrus 3 Implicit VR Little Endian", Implicit, Little, Plain, Native, Retired},
};
// The compile-time count sizes the derived table and feeds the assertion below; the extern count
// after it serves other files, which see the array declared without a size.
constexpr int RowCount = sizeof TransferSyntaxTable / sizeof TransferSyntaxTable[0];
const int TransferSyntaxTableCount = RowCount;
// A row beyond the limit stops the build here instead of overrunning a list sized by
// MaximumTransferSyntaxRows.
static_assert(RowCount <= MaximumTransferSyntaxRows, "fixed syntax lists have room for every row");

// Reduces a row to its element syntax alone. Deflation and pixel data form are not part of the
// code, so JPEG Baseline, Deflated Explicit VR Little Endian and plain Explicit VR Little Endian
// all give 101. The byte order of an implicit row is not looked at: such a row must be little
// endian for its code to be right.
constexpr int CodeOfRow(const TransferSyntaxRow& row) {
  return !row.ExplicitVR ? ImplicitLittleEndianCode
                         : row.ByteOrder == LittleEndian ? ExplicitLittleEndianCode : ExplicitBigEndianCode;
}

// The callable form for other files; CodeOfRow is constexpr, hence inline, and is not declared in
// the header.
int EncodingCodeOf(const TransferSyntaxRow& row) { return CodeOfRow(row); }

namespace {

template <size_t... I>
constexpr std::array<TransferSyntaxEntry, sizeof...(I)> DerivePreference(std::index_sequence<I...>) {
  // The outer braces are for std::array, the next for the array inside it, the innermost for one
  // entry. The UID pointers are shared with the rows; no text is copied.
  return {{{TransferSyntaxTable[I].UID, CodeOfRow(TransferSyntaxTable[I])}...}};
}
// Evaluated at compile time, which is why CodeOfRow has to stay constexpr.
constexpr std::array<TransferSyntaxEntry, RowCount> Preference = DerivePreference(std::make_index_sequence<RowCount>());

}  // namespace

const TransferSyntaxEntry* const TransferSyntaxPreference = Preference.data();
const int TransferSyntaxPreferenceCount = RowCount;

// Compares whole strings, so 1.2.840.10008.1.2 does not match the longer UIDs that begin with it,
// and a padded UID matches nothing; TransferSyntaxOfElement strips the padding first. The result
// points into the static table: it stays valid, must not be freed, and may be compared by address.
const TransferSyntaxRow* FindTransferSyntax(const char* text) {
  // strcmp may not be given a null pointer.
  if (!text) return nullptr;
  for (const TransferSyntaxRow& row : TransferSyntaxTable)
    if (std::strcmp(row.UID, text) == 0) return &row;
  // An empty text ends here as well, since no row has an empty UID.
  return nullptr;
}

// An element value has a length and perhaps a pad byte but no sure terminator, so it is copied
// into a local buffer and trimmed there; the element itself is not changed.
const TransferSyntaxRow* TransferSyntaxOfElement(const VR* vr) {
  // Zero-filled, so that the at most 63 bytes copied below are always followed by a NUL.
  char text[64] = {0};
  if (!vr) return nullptr;
  // A longer value is cut to 63 bytes. No match is lost by that, as the UIDs in the table are far
  // shorter.
  uint32_t count = vr->Length < 63 ? vr->Length : 63;
  // An element without data leaves the text empty, which finds no row.
  if (vr->Data) std::memcpy(text, vr->Data, count);
  // strlen stops at the first NUL, which drops a NUL pad without further work.
  size_t length = std::strlen(text);
  // A value of 19 characters such as 1.2.840.10008.1.2.1 may come padded to 20 with a space. Only
  // one space is removed, so two leave a text that matches no row. The length test keeps an empty
  // text from being indexed at -1.
  if (length && text[length - 1] == ' ') text[length - 1] = 0;
  return FindTransferSyntax(text);
}

const TransferSyntaxRow* TransferSyntaxOfObject(DICOMObject* object) {
  // An object in its pop cycle gives the same null as one that names no known syntax; CanCarry
  // then judges by the pixel data form alone.
  if (!object || object->InPopCycle) return nullptr;
  return TransferSyntaxOfElement(object->GetVR(MetaGroup, TransferSyntaxElement));
}

// 0 can stand for an unknown syntax because the codes are 100, 101 and 102.
int TransferSyntaxCode(const char* text) {
  const TransferSyntaxRow* row = FindTransferSyntax(text);
  return row ? EncodingCodeOf(*row) : 0;
}

// Differs from TransferSyntaxCode in accepting a padded element value; a null element also gives
// 0.
int TransferSyntaxCodeOfElement(const VR* vr) {
  const TransferSyntaxRow* row = TransferSyntaxOfElement(vr);
  return row ? EncodingCodeOf(*row) : 0;
}

// Whatever is not 100 or 101 comes out as big endian, including the 0 of an unknown syntax, so a
// caller has to rule out 0 before asking.
int ByteOrderOfCode(int code) {
  return code == ImplicitLittleEndianCode || code == ExplicitLittleEndianCode ? LittleEndian : BigEndian;
}

// The 0 of an unknown syntax gives the same answer as implicit VR.
int IsExplicitCode(int code) { return code == ExplicitLittleEndianCode || code == ExplicitBigEndianCode; }

// The result comes from calloc and must be released with free, not delete. Null means either that
// no row has the code or that the allocation failed.
char* TransferSyntaxForCode(int code) {
  for (int i = 0; i < TransferSyntaxPreferenceCount; ++i) {
    if (TransferSyntaxPreference[i].Code != code) continue;
    // 64 characters, the longest UID DICOM allows, and a NUL. strncpy writes at most 64 bytes, so
    // the last byte keeps the zero from calloc and the text is always terminated.
    char* text = static_cast<char*>(std::calloc(1, 65));
    if (text) std::strncpy(text, TransferSyntaxPreference[i].UID, 64);
    return text;
  }
  return nullptr;
}

}  // namespace dimsekit
