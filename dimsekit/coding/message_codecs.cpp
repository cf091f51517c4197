// The codecs of messages on an association: a received message is decoded
// in the transfer syntax of the presentation context it arrived on
// (ParseRawVRIntoDCM), and EncodePreferred encodes in the first syntax of
// TransferSyntaxPreference that an accepted context uses.
#include <cstdlib>
#include <cstring>
#include <memory>

#include <dimsekit/coding/codec_service.h>
#include <dimsekit/coding/element_layout.h>
#include <dimsekit/model/error_report.h>

namespace dimsekit {

// Records the syntax a message arrived in as (0002,0010) of the target.
static int RecordTransferSyntax(DICOMObject* target, const UID& uid) {
  uint32_t length = static_cast<uint32_t>(std::strlen(uid.GetBuffer()));
  VR* existing = target->GetVR(MetaGroup, TransferSyntaxElement);
  if (existing) {
    uint32_t oldLength = existing->Length;
    if (!existing->ReAlloc(length)) return 0;
    uint8_t* bytes = static_cast<uint8_t*>(existing->Data);
    if (length) std::memcpy(bytes, uid.GetBuffer(), length);
    if (length & 1) bytes[length] = 0;
    target->UpdateLength(existing, oldLength);
    return 1;
  }
  void* copy = length ? std::malloc(length) : nullptr;
  if (length && !copy) return 0;
  if (length) std::memcpy(copy, uid.GetBuffer(), length);
  auto vr = std::make_unique<VR>(MetaGroup, TransferSyntaxElement, length, copy);
  vr->Length = length;
  vr->TypeCode = 0;
  if (!target->Push(vr.get())) return 0;
  vr.release();
  return 1;
}

int CodecService::ParseRawVRIntoDCM(uint8_t pcid, Buffer& source, DICOMObject* target) {
  if (!target) return 0;
  UID uid;
  if (!GetTransferSyntaxUID(pcid, uid)) {
    ReportError(ErrorEncoding, "no UID associated with PCID %d during load of DCM file in ParseRawVRIntoDCM\n", pcid);
    return 0;
  }
  int code = TransferSyntaxCode(uid.GetBuffer());
  if (!code) return 0;
  if (!RecordTransferSyntax(target, uid)) return 0;
  switch (code) {
    case ImplicitLittleEndianCode: return ImplicitLittleEndian_Parse(source, target) ? 1 : 0;
    case ExplicitLittleEndianCode: return ExplicitLittleEndian_Parse(source, target) ? 1 : 0;
    case ExplicitBigEndianCode: return ExplicitBigEndian_Parse(source, target) ? 1 : 0;
    default:
      ReportError(ErrorEncoding, "Internal error during load of DCM file in ParseRawVRIntoDCM\n", 0);
      return 0;
  }
}

int CodecService::EncodePreferred(DICOMObject* object, Buffer& target) {
  if (!object) return 0;
  for (int i = 0; i < TransferSyntaxPreferenceCount; ++i) {
    UID uid(TransferSyntaxPreference[i].UID);
    uint8_t pcid = GetPCIDForTransferSyntax(uid);
    if (!pcid) continue;
    int ok;
    switch (TransferSyntaxPreference[i].Code) {
      case ImplicitLittleEndianCode: ok = ImplicitLittleEndian_Encode(object, target); break;
      case ExplicitLittleEndianCode: ok = ExplicitLittleEndian_Encode(object, target); break;
      case ExplicitBigEndianCode: ok = ExplicitBigEndian_Encode(object, target); break;
      default: ok = 0; break;
    }
    return ok ? pcid : 0;
  }
  return 0;
}

}  // namespace dimsekit
