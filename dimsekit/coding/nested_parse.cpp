// The parts of decoding that every element decoder shares: items and
// delimiters (group FFFE), undefined-length sequences and pixel data,
// defined-length sequences, and plain values. Nested levels go through the
// virtual decoders, so an override applies inside sequences too.
//   undefined: [tag][FFFFFFFF] [FFFE E000 FFFFFFFF] ... [FFFE E00D 0] ... [FFFE E0DD 0]
//   defined:   [tag][n] [FFFE E000 m] (m bytes of elements) ...
#include <dimsekit/coding/codec_service.h>

#include <memory>

#include <dimsekit/coding/decoder_checks.h>
#include <dimsekit/coding/element_layout.h>
#include <dimsekit/model/error_report.h>
#include <dimsekit/model/little_endian.h>

namespace dimsekit {

// Nested levels are decoded by recursion, so a crafted stream of sequences
// inside sequences would run the stack out. Each sequence and each item is
// one level; 128 levels are 64 sequences with their items, far beyond what
// real data sets use. Deeper data fail the decode, in files and messages alike.
static const int MaximumNestingLevels = 128;
// The levels open on this thread and the tag of the innermost sequence
// entered (named in the report).
static thread_local int NestingLevels = 0;
static thread_local uint32_t InnermostSequenceTag = 0;

namespace {
struct NestingLevel {
  NestingLevel() { ++NestingLevels; }
  ~NestingLevel() { --NestingLevels; }
};
}  // namespace

int CodecService::ParseNested(Buffer& source, DICOMObject* target, int nested) {
  if (NestingLevels >= MaximumNestingLevels) {
    ReportError(ErrorEncoding, "Sequence parse error during load of DCM file (after %08x)\n",
                static_cast<int>(InnermostSequenceTag));
    return 0;
  }
  NestingLevel level;
  if (nested == NestedExplicit) return Explicit_ParseRaw(source, target);
  return Implicit_Parse(source, target, 0);
}

// An undefined-length level must end with its delimiter; one that ran into
// the end of the stream was cut off.
int CodecService::ParseDelimited(Buffer& source, DICOMObject* target, int nested) {
  EndedAtStreamEnd = 0;
  if (!ParseNested(source, target, nested)) return 0;
  return EndedAtStreamEnd ? 0 : 1;
}

int CodecService::ParseItemElement(Buffer& source, DICOMObject* target, VR* vr, uint32_t length, int nested,
                                   DecoderState& state, const char* lengthMessage) {
  std::unique_ptr<VR> owned(vr);
  uint32_t tag = PackTag(vr->Group, vr->Element);
  uint16_t element = vr->Element;
  if (element == SequenceDelimiterElement || element == ItemDelimiterElement) return 2;
  if (length == UndefinedLength) {
    owned.reset();
    auto item = std::make_unique<DICOMDataObject>();
    if (!ParseDelimited(source, item.get(), nested)) return 0;
    PushItem(target, item.release());
    return 1;
  }
  if (!CheckLength(state, length, lengthMessage)) return 0;
  if (element != ItemElement) {
    ReportError(ErrorEncoding, "Sequence parse error during load of DCM file (after %08x)\n", static_cast<int>(tag));
    return 0;
  }
  if (!ReadValue(source, vr, length)) return 0;
  std::unique_ptr<MemoryBuffer> inner(TakeValueAsStream(vr, length, source.ReadOrder));
  owned.reset();
  auto item = std::make_unique<DICOMDataObject>();
  int ok = ParseNested(*inner, item.get(), nested);
  inner.reset();
  if (!ok) return 0;
  PushItem(target, item.release());
  return 1;
}

int CodecService::ParseElementBody(Buffer& source, DICOMObject* target, VR* vr, uint32_t length, int nested,
                                   DecoderState& state, const char* lengthMessage, int options) {
  std::unique_ptr<VR> owned(vr);  // until target takes it
  bool pixelData = vr->Group == PixelDataGroup && vr->Element == PixelDataElement;
  uint16_t typeCode = vr->TypeCode;
  uint32_t tag = PackTag(vr->Group, vr->Element);
  if (length == UndefinedLength || typeCode == TypeSQ) InnermostSequenceTag = tag;
  if (length == UndefinedLength) {
    vr->Length = 0;
    if (!target->Push(vr)) return 0;
    owned.release();
    if (pixelData) return Encapsulated_Parse(source, target);
    // An explicit "UN" of undefined length holds its items in implicit VR
    // little endian (PS3.5 section 6.2.2), whatever the surrounding syntax.
    if (typeCode == TypeUN && nested == NestedExplicit) {
      int order = source.ReadOrder;
      source.ReadOrder = LittleEndian;
      int ok = ParseDelimited(source, target, NestedImplicit);
      source.ReadOrder = order;
      return ok;
    }
    return ParseDelimited(source, target, nested);
  }
  if (typeCode == TypeSQ) {
    if ((options & CheckSequenceLength) && !CheckLength(state, length, lengthMessage)) return 0;
    if (!ReadValue(source, vr, length)) return 0;
    std::unique_ptr<MemoryBuffer> inner(TakeValueAsStream(vr, length, source.ReadOrder));
    if (!target->Push(vr)) return 0;
    owned.release();
    return ParseNested(*inner, target, nested);
  }
  if (length) {
    if (!CheckLength(state, length, lengthMessage) || !ReadValue(source, vr, length)) return 0;
    if (vr->Element == GroupLengthElement) state.GroupLengthBound = ValueAsUInt32(vr, source.ReadOrder);
    if (options & SwapToHostOrder) SwapValue(vr);
  }
  if (!target->Push(vr)) return 0;
  owned.release();
  return 1;
}

}  // namespace dimsekit
