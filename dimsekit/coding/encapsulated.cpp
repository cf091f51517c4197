// Encapsulated pixel data (Encapsulated_Encode, Encapsulated_Parse): after
// a (7FE0,0010) header of undefined length come items without VR, the
// first one the offset table, then the sequence delimiter:
//   [FFFE E000 00000000] [FFFE E000 00000006] 6 bytes ... [FFFE E0DD 00000000]
// In memory each fragment is an item holding one (FFFE,E000) element.
#include <dimsekit/coding/codec_service.h>

#include <memory>

#include <dimsekit/coding/decoder_checks.h>
#include <dimsekit/coding/element_layout.h>
#include <dimsekit/model/error_report.h>

namespace dimsekit {

int CodecService::Encapsulated_Parse(Buffer& source, DICOMObject* target) {
  if (!target) return 0;
  while (source.PendingIn) {
    if (!Holds(source, DataItemHeaderBytes)) break;
    uint16_t group = 0, element = 0;
    uint32_t length = 0;
    source >> group >> element >> length;
    if (group == ItemGroup && element == SequenceDelimiterElement) return 1;
    auto vr = std::make_unique<VR>();
    vr->Group = group;
    vr->Element = element;
    if (group != ItemGroup || element != ItemElement) {
      // Anything else among the fragments is skipped with its value.
      if (!ReadValue(source, vr.get(), length)) break;
      continue;
    }
    if (length & 1) {
      ReportError(ErrorWarning, "Odd VR length: %08x; attempted to fix\n", static_cast<int>(length));
      ReportError(ErrorWarning, "In image data: %08x\n", static_cast<int>(0xFFFEE000u));
    }
    // Exactly the declared bytes: an odd fragment has no pad byte on the stream.
    if (length > source.PendingIn ||
        (length && (!vr->ReAlloc(length) || !vr->Data || !source.Read(vr->Data, length))))
      break;
    if (length & 1) static_cast<uint8_t*>(vr->Data)[length] = 0;
    auto item = std::make_unique<DICOMDataObject>();
    if (item->Push(vr.get())) vr.release();
    PushItem(target, item.release());
  }
  ReportError(ErrorEncoding, "Mis-encoded pixel data during load of DCM file\n", 0);
  return 0;
}

// Fragments are written with even lengths (PS3.5 A.4): an odd stored
// fragment gets a 0 pad byte, as every other odd value does.
int CodecService::Encapsulated_Encode(Array<DICOMObject*>* items, Buffer& target) {
  if (items) {
    for (uint32_t i = 0; i < items->GetSize(); ++i) {
      DICOMObject* item = items->Get(i);
      if (!item) continue;
      while (std::unique_ptr<VR> vr{item->Pop()}) {
        if (vr->Group != ItemGroup || vr->Element != ItemElement) continue;
        uint32_t length = vr->Data ? vr->Length : 0;
        target << ItemGroup << ItemElement << static_cast<uint32_t>(length + (length & 1));
        if (length) target.Write(vr->Data, length);
        if (length & 1) target << static_cast<uint8_t>(0);
        break;  // elements after the fragment stay in the item and go with it
      }
    }
  }
  target << ItemGroup << SequenceDelimiterElement << static_cast<uint32_t>(0);
  return 1;
}

}  // namespace dimsekit
