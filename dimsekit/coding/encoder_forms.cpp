// The element forms every encoder writes. Odd values are padded with one 00H
// byte, the length field holding the even size; an element with items has
// the undefined length and is followed by its items:
//   implicit: [gggg eeee][llllllll] value
//   explicit: [gggg eeee] "VR" [llll] value, or "VR" 00 00 [llllllll] value
//   items:    [FFFE E000 FFFFFFFF] elements [FFFE E00D 0] ... [FFFE E0DD 0]
#include <dimsekit/coding/codec_service.h>
#include <dimsekit/coding/element_layout.h>

namespace dimsekit {

// An element without a buffer is written empty, so its length field always
// matches the bytes that follow.
static uint32_t ValueLength(const VR* vr) { return vr->Data ? vr->Length : 0; }
static uint32_t PaddedLength(const VR* vr) { return ValueLength(vr) + (ValueLength(vr) & 1); }

static void WriteValue(Buffer& target, const VR* vr) {
  uint32_t length = ValueLength(vr);
  if (length) target.Write(vr->Data, length);
  if (length & 1) target << static_cast<uint8_t>(0);
}

static bool IsPixelData(const VR* vr) { return vr->Group == PixelDataGroup && vr->Element == PixelDataElement; }

// Unknown representations become "UN". An element with items needs the long
// form for its undefined length, so a short-form VR there becomes "SQ" ("OB"
// for pixel data). A value too long for a 16-bit length field is written as
// "UN" in the long form instead of with a cut length that would corrupt
// everything after it. A sequence that only holds raw bytes (an implicit VR
// decoder without the dictionary keeps it so) carries implicit VR items, so
// it is written as "UN", which holds such a value (PS3.5 section 6.2.2).
uint16_t CodecService::ExplicitTypeCodeFor(VR* vr) {
  if (!vr->TypeCode) {
    if (RTC* dictionary = ActiveDictionary()) dictionary->FillTypeCode(vr);
  }
  uint16_t typeCode = vr->TypeCode;
  if (!typeCode) typeCode = vr->SequenceItems && IsPixelData(vr) ? TypeOB : TypeUN;
  if (typeCode == TypeSQ && !vr->SequenceItems && PaddedLength(vr)) return TypeUN;
  if (IsLongFormVR(typeCode)) return typeCode;
  if (vr->SequenceItems) return IsPixelData(vr) ? TypeOB : TypeSQ;
  if (PaddedLength(vr) > MaxShortFormLength) return TypeUN;
  return typeCode;
}

int CodecService::EncodeItems(VR* vr, Buffer& target, int nested) {
  if (IsPixelData(vr)) return Encapsulated_Encode(vr->SequenceItems, target);
  Array<DICOMObject*>* items = vr->SequenceItems;
  for (uint32_t i = 0; items && i < items->GetSize(); ++i) {
    target << ItemGroup << ItemElement << UndefinedLength;
    if (nested == NestedExplicit)
      Explicit_EncodeRaw(items->Get(i), target);
    else
      Implicit_Encode(items->Get(i), target);
    target << ItemGroup << ItemDelimiterElement << static_cast<uint32_t>(0);
  }
  target << ItemGroup << SequenceDelimiterElement << static_cast<uint32_t>(0);
  return 1;
}

void CodecService::EncodeImplicitElement(VR* vr, Buffer& target) {
  target << vr->Group << vr->Element;
  if (vr->SequenceItems) {
    target << UndefinedLength;
    EncodeItems(vr, target, NestedImplicit);
    return;
  }
  target << PaddedLength(vr);
  WriteValue(target, vr);
}

void CodecService::EncodeExplicitElement(VR* vr, Buffer& target, bool swapValue) {
  uint16_t typeCode = ExplicitTypeCodeFor(vr);
  uint8_t letters[2] = {static_cast<uint8_t>(typeCode >> 8), static_cast<uint8_t>(typeCode)};
  target << vr->Group << vr->Element;
  target.Write(letters, 2);
  uint32_t length = vr->SequenceItems ? UndefinedLength : PaddedLength(vr);
  if (IsLongFormVR(typeCode))
    target << static_cast<uint16_t>(0) << length;
  else
    target << static_cast<uint16_t>(length);
  if (!vr->SequenceItems) {
    // Swapped only when written under its own representation, so that the
    // decoder, which swaps by the VR it reads, brings it back.
    if (swapValue && typeCode == vr->TypeCode) SwapValue(vr);
    WriteValue(target, vr);
    return;
  }
  // A "UN" of undefined length carries its items in implicit VR little
  // endian (PS3.5 section 6.2.2); the decoder reads them back that way.
  if (typeCode == TypeUN) {
    int order = target.WriteOrder;
    target.WriteOrder = LittleEndian;
    EncodeItems(vr, target, NestedImplicit);
    target.WriteOrder = order;
    return;
  }
  EncodeItems(vr, target, NestedExplicit);
}

}  // namespace dimsekit
