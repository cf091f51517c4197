// File decoder (Dynamic_Parse). Starts in the syntax of the code it is given,
// follows the transfer syntax named by (0002,0010) at the first element
// after group 0002, and tells implicit from explicit VR by the second byte
// after the first data-set tag: a VR letter (above 10) or the second byte of
// a 32-bit length (small, or negative for FFFFFFFFH). Top-level values of a
// big-endian data set are brought into host order with SwapValue, those
// inside items as well (SwapValues). A deflated data set is inflated where
// the meta group ends and read from the inflated bytes.
#include <memory>

#include <dimsekit/coding/codec_service.h>
#include <dimsekit/coding/decoder_checks.h>
#include <dimsekit/coding/deflate.h>
#include <dimsekit/coding/element_layout.h>
#include <dimsekit/model/error_report.h>
#include <dimsekit/model/little_endian.h>

namespace dimsekit {

static const char* const GroupOrderMessage =
    "(Dyn) Encountered an invalid group order during load of DCM file (after %08x)\n";
static const char* const ElementOrderMessage =
    "(Dyn) Encountered an invalid element order during load of DCM file (in %08x)\n";
static const char* const ItemLengthMessage =
    "Dynamic Parse encountered an invalid element length during load of DCM file (in %08x)\n";
static const char* const ElementLengthMessage =
    "Dynamic_Parse encountered an invalid element length during load of DCM file (in %08x)\n";

// The next two buffered bytes as a little-endian group number, left in the
// queue; false when fewer are buffered.
static bool PeekGroup(const Buffer& source, uint16_t& group) {
  uint8_t bytes[2];
  uint32_t have = 0;
  for (uint32_t i = 0; i < source.Incoming.GetSize() && have < 2; ++i) {
    const BufferSpace* chunk = const_cast<Buffer&>(source).Incoming.Get(i);
    for (uint32_t at = chunk->Index; at < chunk->BlockSize && have < 2; ++at) bytes[have++] = chunk->Data[at];
  }
  if (have < 2) return false;
  group = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  return true;
}

// A deflated data set starts where the meta group ends, and its first bytes
// are compressed, so the end cannot wait for a group above 0002 to be read:
// it is where (0002,0000) says, or where the next two bytes (the meta group
// is little endian) are no longer group 0002. metaEnd: the PendingIn at the
// end the group length gives, or -1 without one.
static bool MetaGroupEnded(const Buffer& source, int64_t metaEnd) {
  if (metaEnd >= 0 && source.PendingIn <= metaEnd) return true;
  uint16_t group = 0;
  return PeekGroup(source, group) && group != MetaGroup;
}

int CodecService::Dynamic_Parse(Buffer& source, DICOMObject* target, int code) {
  if (!target) return 0;
  source.ReadOrder = ByteOrderOfCode(code);
  DecoderState state;
  SwapValuesScope swapScope(SwapValues);
  bool detectionPending = true;
  const VR* transferSyntax = nullptr;  // held by target while it is kept here
  int64_t metaEnd = -1;
  // The data set of a deflated syntax is read from its inflated bytes. It
  // is inflated once: a meta group inside it is not followed again.
  MemoryBuffer inflated(nullptr, 0, 0, LittleEndian);
  Buffer* in = &source;
  while (in->PendingIn) {
    if (in == &source && transferSyntax && MetaGroupEnded(source, metaEnd)) {
      const TransferSyntaxRow* row = TransferSyntaxOfElement(transferSyntax);
      if (row && row->Deflated) {
        if (!InflateDataSet(source, inflated)) return 0;
        in = &inflated;
        continue;
      }
    }
    Buffer& stream = *in;
    if (!Holds(stream, ImplicitHeaderBytes)) return 0;
    uint16_t group = 0, element = 0;
    stream >> group;
    if (transferSyntax && group > MetaGroup) {
      const TransferSyntaxRow* row = TransferSyntaxOfElement(transferSyntax);
      if (!row || (row->Deflated && in != &inflated)) {
        ReportError(ErrorEncoding, "Unknown transfer syntax in %08x\n", static_cast<int>(group) << 16);
        return 0;
      }
      int named = EncodingCodeOf(*row);
      if (named != code && ByteOrderOfCode(named) != ByteOrderOfCode(code)) {
        group = ExchangeBytes(group);
        stream.ReadOrder = ByteOrderOfCode(named);
      }
      code = named;
      transferSyntax = nullptr;
    }
    if (!CheckGroupOrder(state, group, GroupOrderMessage)) return 0;
    state.EnterGroup(group);
    stream >> element;
    if (!CheckElementOrder(state, element, ElementOrderMessage)) return 0;
    state.Element = element;
    int nested = IsExplicitCode(code) ? NestedExplicit : NestedImplicit;
    SwapValues = code == ExplicitBigEndianCode;

    auto vr = std::make_unique<VR>();  // handed to the element decoders, which consume it
    vr->Group = group;
    vr->Element = element;
    uint32_t length = 0;
    if (group == ItemGroup) {
      stream >> length;
      int result = ParseItemElement(stream, target, vr.release(), length, nested, state, ItemLengthMessage);
      if (result == 0) return 0;
      if (result == 2) {
        EndedAtStreamEnd = 0;
        return 1;
      }
      continue;
    }

    uint8_t probe[2];
    bool probed = false;
    if (detectionPending && group > MetaGroup) {
      stream.Read(probe, 2);  // the header check above left at least these two bytes
      probed = true;
      detectionPending = false;
      if (static_cast<int8_t>(probe[1]) <= 10) {
        if (code == ExplicitLittleEndianCode) code = ImplicitLittleEndianCode;
      } else if (code == ImplicitLittleEndianCode) {
        code = ExplicitLittleEndianCode;
      }
      nested = IsExplicitCode(code) ? NestedExplicit : NestedImplicit;
      SwapValues = code == ExplicitBigEndianCode;
    }

    bool headerRead;
    if (IsExplicitCode(code)) {
      headerRead = ReadExplicitVRAndLength(stream, probed ? probe : nullptr, vr->TypeCode, length);
    } else {
      headerRead = ReadImplicitLength(stream, probed ? probe : nullptr, length);
      if (RTC* dictionary = ActiveDictionary()) dictionary->FillTypeCode(vr.get());
    }
    if (!headerRead) return 0;
    if (group == MetaGroup && element == TransferSyntaxElement) transferSyntax = vr.get();
    int options = CheckSequenceLength | (SwapValues ? SwapToHostOrder : 0);
    if (!ParseElementBody(stream, target, vr.release(), length, nested, state, ElementLengthMessage, options)) return 0;
    if (group == MetaGroup && element == GroupLengthElement && state.GroupLengthBound <= stream.PendingIn)
      metaEnd = stream.PendingIn - state.GroupLengthBound;
  }
  EndedAtStreamEnd = 1;
  return 1;
}

}  // namespace dimsekit
