// The codecs of messages on an association: a received message is decoded
// in the transfer syntax of the presentation context it arrived on
// (ParseRawVRIntoDCM), and EncodePreferred encodes in the first syntax of
// the table that an accepted context uses. ParseInSyntax and EncodeInSyntax
// are the one place where a row of the table selects the codecs.
#include <cstdlib>
#include <cstring>
#include <memory>

#include <dimsekit/coding/codec_service.h>
#include <dimsekit/coding/deflate.h>
#include <dimsekit/coding/element_layout.h>
#include <dimsekit/coding/pass_through.h>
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
  const TransferSyntaxRow* syntax = FindTransferSyntax(uid.GetBuffer());
  if (!syntax) return 0;
  if (!RecordTransferSyntax(target, uid)) return 0;
  return ParseInSyntax(source, target, *syntax) ? 1 : 0;
}

// Command sets are implicit VR little endian on every context (PS3.7 6.3.1):
// read so, a big-endian context no longer makes the element numbers of
// group 0000 look out of order (which, with a handler installed, failed the
// command), and a deflated one is not inflated.
int CodecService::ParseRawCommandIntoDCM(uint8_t pcid, Buffer& source, DICOMObject* target) {
  UID uid;
  const TransferSyntaxRow* syntax = GetTransferSyntaxUID(pcid, uid) ? FindTransferSyntax(uid.GetBuffer()) : nullptr;
  if (!target || !syntax || EncodingCodeOf(*syntax) == ImplicitLittleEndianCode)
    return ParseRawVRIntoDCM(pcid, source, target);
  if (!RecordTransferSyntax(target, uid)) return 0;
  return ImplicitLittleEndian_Parse(source, target) ? 1 : 0;
}

int CodecService::ParseInSyntax(Buffer& source, DICOMObject* target, const TransferSyntaxRow& syntax) {
  if (syntax.Deflated) {
    MemoryBuffer inflated(nullptr, 0, 0, LittleEndian);
    if (!InflateDataSet(source, inflated, InflateLimit)) return 0;
    TransferSyntaxRow elements = syntax;  // the element syntax under the deflation
    elements.Deflated = 0;
    return ParseInSyntax(inflated, target, elements);
  }
  // Big-endian numbers come out in host order, at every level.
  SwapValuesScope swapScope(SwapValues);
  SwapValues = EncodingCodeOf(syntax) == ExplicitBigEndianCode;
  switch (EncodingCodeOf(syntax)) {
    case ImplicitLittleEndianCode: return ImplicitLittleEndian_Parse(source, target);
    case ExplicitLittleEndianCode: return ExplicitLittleEndian_Parse(source, target);
    case ExplicitBigEndianCode: return ExplicitBigEndian_Parse(source, target);
    default:
      ReportError(ErrorEncoding, "Internal error during load of DCM file in ParseRawVRIntoDCM\n", 0);
      return 0;
  }
}

int CodecService::EncodeInSyntax(DICOMObject* object, Buffer& target, const TransferSyntaxRow& syntax) {
  if (!object) return 0;
  if (!object->InPopCycle && !CheckCanCarry(object, syntax)) return 0;
  if (syntax.Deflated) {
    // Encoded whole, then deflated: a message is sent only once it is complete.
    LinkedBuffer plain;
    plain.ChunkSize = DeflateFeedBytes;
    TransferSyntaxRow elements = syntax;  // the element syntax under the deflation
    elements.Deflated = 0;
    if (!EncodeInSyntax(object, plain, elements)) return 0;
    DataSetDeflater deflater(target);
    return deflater.Take(plain) && deflater.Finish();
  }
  // Host-order numbers go out big endian, at every level.
  SwapValuesScope swapScope(SwapValues);
  SwapValues = EncodingCodeOf(syntax) == ExplicitBigEndianCode;
  switch (EncodingCodeOf(syntax)) {
    case ImplicitLittleEndianCode: return ImplicitLittleEndian_Encode(object, target);
    case ExplicitLittleEndianCode: return ExplicitLittleEndian_Encode(object, target);
    case ExplicitBigEndianCode: return ExplicitBigEndian_Encode(object, target);
    default: return 0;
  }
}

int CodecService::EncodePreferred(DICOMObject* object, Buffer& target) {
  if (!object) return 0;
  for (int i = 0; i < TransferSyntaxTableCount; ++i) {
    UID uid(TransferSyntaxTable[i].UID);
    uint8_t pcid = GetPCIDForTransferSyntax(uid);
    if (!pcid) continue;
    return EncodeInSyntax(object, target, TransferSyntaxTable[i]) ? pcid : 0;
  }
  return 0;
}

}  // namespace dimsekit
