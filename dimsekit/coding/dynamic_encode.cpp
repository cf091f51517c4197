// File encoder (Dynamic_Encode): starts in the syntax of the code it is
// given (the meta group explicit VR little endian, for a Part-10 file) and,
// at the first element after group 0002, follows the transfer syntax named
// by (0002,0010). Values of a big-endian data set, inside items too, are
// written in big-endian order, the mirror of Dynamic_Parse, so that files
// carry true big-endian numbers and load back unchanged. A deflated data
// set is deflated as it is encoded.
#include <memory>

#include <dimsekit/coding/codec_service.h>
#include <dimsekit/coding/deflate.h>
#include <dimsekit/coding/element_layout.h>
#include <dimsekit/coding/pass_through.h>
#include <dimsekit/model/little_endian.h>

namespace dimsekit {

// The explicit group length of group 0002 is the implicit one that Pop
// generates plus 4 for each element written in the long form (12 header
// bytes instead of 8). -1 when the object's groups cannot be seen.
int CodecService::MetaLongFormCount(DICOMObject* object) {
  if (object->InPopCycle) return -1;
  for (uint32_t g = 0; g < object->Groups.GetSize(); ++g) {
    VRGroupPQueue* group = object->Groups.Get(g);
    if (!group || group->Group != MetaGroup) continue;
    int count = 0;
    for (uint32_t i = 0; i < group->GetSize(); ++i) {
      VR* vr = group->Get(i);
      if (vr && vr->Element != GroupLengthElement && IsLongFormVR(ExplicitTypeCodeFor(vr))) ++count;
    }
    return count;
  }
  return 0;
}

static void AddToGroupLength(VR* vr, uint32_t extra) {
  if (!vr->Data || vr->Length < 4) return;
  uint8_t* bytes = static_cast<uint8_t*>(vr->Data);
  StoreLittleEndian(bytes, ReadLittleEndian(bytes, 4, 4) + extra, 4);
}

int CodecService::Dynamic_Encode(DICOMObject* object, Buffer& target, int code) {
  target.WriteOrder = ByteOrderOfCode(code);
  if (!object) return 0;
  // The data set goes in the syntax its meta group names, which must carry
  // its pixel data as they are.
  if (const TransferSyntaxRow* named = TransferSyntaxOfObject(object))
    if (!CheckCanCarry(object, *named)) return 0;
  int longForms = IsExplicitCode(code) ? MetaLongFormCount(object) : 0;
  uint32_t metaExtra = longForms < 0 ? LongFormExtraBytes : LongFormExtraBytes * static_cast<uint32_t>(longForms);
  std::unique_ptr<VR> transferSyntax;  // (0002,0010), kept until the data set starts
  int savedSwap = SwapValues;
  // A deflated data set is encoded into plain and deflated from there, a
  // block at a time, into the target.
  LinkedBuffer plain;
  plain.ChunkSize = DeflateFeedBytes;
  std::unique_ptr<DataSetDeflater> deflater;
  Buffer* out = &target;
  int ok = 1;
  while (std::unique_ptr<VR> vr{object->Pop()}) {
    if (transferSyntax && vr->Group > MetaGroup) {
      const TransferSyntaxRow* row = TransferSyntaxOfElement(transferSyntax.get());
      transferSyntax.reset();
      if (!row) {
        SwapValues = savedSwap;
        return 0;
      }
      int named = EncodingCodeOf(*row);
      if (named != code) {
        target.WriteOrder = ByteOrderOfCode(named);
        code = named;
      }
      if (row->Deflated) {
        deflater.reset(new DataSetDeflater(target));
        plain.WriteOrder = target.WriteOrder;
        out = &plain;
      }
    }
    if (vr->Element == GroupLengthElement && IsExplicitCode(code)) {
      if (vr->Group != MetaGroup) continue;
      AddToGroupLength(vr.get(), metaExtra);
    }
    SwapValues = code == ExplicitBigEndianCode;
    if (IsExplicitCode(code))
      EncodeExplicitElement(vr.get(), *out, SwapValues != 0);
    else
      EncodeImplicitElement(vr.get(), *out);
    if (vr->Group == MetaGroup && vr->Element == TransferSyntaxElement && !transferSyntax)
      transferSyntax = std::move(vr);
    if (deflater && plain.PendingOut >= DeflateFeedBytes && !deflater->Take(plain)) ok = 0;
  }
  SwapValues = savedSwap;
  if (deflater && !(deflater->Take(plain) && deflater->Finish())) ok = 0;
  return ok;
}

}  // namespace dimsekit
