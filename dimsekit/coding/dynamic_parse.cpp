// File decoder (Dynamic_Parse). Starts in the syntax of the code it is given,
// follows the transfer syntax named by (0002,0010) at the first element
// after group 0002, and tells implicit from explicit VR by the second byte
// after the first data-set tag: a VR letter (above 10) or the second byte of
// a 32-bit length (small, or negative for FFFFFFFFH). Top-level values of a
// big-endian data set are brought into host order with SwapValue, those
// inside items as well (SwapValues).
#include <memory>

#include <dimsekit/coding/codec_service.h>
#include <dimsekit/coding/decoder_checks.h>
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

// Sets SwapValues for the nested decoders while a call runs and restores it
// on every way out.
struct SwapValuesScope {
  int& Flag;
  int Saved;
  explicit SwapValuesScope(int& flag) : Flag(flag), Saved(flag) {}
  ~SwapValuesScope() { Flag = Saved; }
};

static bool IsExplicitCode(int code) { return code == ExplicitLittleEndianCode || code == ExplicitBigEndianCode; }

int CodecService::Dynamic_Parse(Buffer& source, DICOMObject* target, int code) {
  if (!target) return 0;
  source.ReadOrder = ByteOrderOfCode(code);
  DecoderState state;
  SwapValuesScope swapScope(SwapValues);
  bool detectionPending = true;
  const VR* transferSyntax = nullptr;  // held by target while it is kept here
  while (source.PendingIn) {
    if (!Holds(source, ImplicitHeaderBytes)) return 0;
    uint16_t group = 0, element = 0;
    source >> group;
    if (transferSyntax && group > MetaGroup) {
      int named = TransferSyntaxCodeOfElement(transferSyntax);
      if (!named) {
        ReportError(ErrorEncoding, "Unknown transfer syntax in %08x\n", static_cast<int>(group) << 16);
        return 0;
      }
      if (named != code && ByteOrderOfCode(named) != ByteOrderOfCode(code)) {
        group = ExchangeBytes(group);
        source.ReadOrder = ByteOrderOfCode(named);
      }
      code = named;
      transferSyntax = nullptr;
    }
    if (!CheckGroupOrder(state, group, GroupOrderMessage)) return 0;
    state.EnterGroup(group);
    source >> element;
    if (!CheckElementOrder(state, element, ElementOrderMessage)) return 0;
    state.Element = element;
    int nested = IsExplicitCode(code) ? NestedExplicit : NestedImplicit;
    SwapValues = code == ExplicitBigEndianCode;

    auto vr = std::make_unique<VR>();  // handed to the element decoders, which consume it
    vr->Group = group;
    vr->Element = element;
    uint32_t length = 0;
    if (group == ItemGroup) {
      source >> length;
      int result = ParseItemElement(source, target, vr.release(), length, nested, state, ItemLengthMessage);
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
      source.Read(probe, 2);  // the header check above left at least these two bytes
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
      headerRead = ReadExplicitVRAndLength(source, probed ? probe : nullptr, vr->TypeCode, length);
    } else {
      headerRead = ReadImplicitLength(source, probed ? probe : nullptr, length);
      if (RTC* dictionary = ActiveDictionary()) dictionary->FillTypeCode(vr.get());
    }
    if (!headerRead) return 0;
    if (group == MetaGroup && element == TransferSyntaxElement) transferSyntax = vr.get();
    int options = CheckSequenceLength | (SwapValues ? SwapToHostOrder : 0);
    if (!ParseElementBody(source, target, vr.release(), length, nested, state, ElementLengthMessage, options)) return 0;
  }
  EndedAtStreamEnd = 1;
  return 1;
}

}  // namespace dimsekit
