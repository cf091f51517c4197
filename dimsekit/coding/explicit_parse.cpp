// Explicit VR decoder (Explicit_ParseRaw) in the source's ReadOrder.
// Elements carry their VR letters, first letter first in either byte order:
//   short: 10 00 10 00 "PN" 04 00 "DOE "
//   long:  e0 7f 10 00 "OW" 00 00 00 08 00 00 ... (see element_layout.h)
// Group 0000 (command elements) is always implicit VR little endian, and
// items (group FFFE) have no VR. Values keep the stream's byte order.
#include <memory>

#include <dimsekit/coding/codec_service.h>
#include <dimsekit/coding/decoder_checks.h>
#include <dimsekit/coding/element_layout.h>
#include <dimsekit/model/little_endian.h>

namespace dimsekit {

static const char* const GroupOrderMessage =
    "(Exp) Encountered an invalid group order during load of DCM file (after %08x)\n";
static const char* const ElementOrderMessage =
    "(Exp) Encountered an invalid element order during load of DCM file (in %08x)\n";
static const char* const CommandLengthMessage =
    "Explicit Parse encountered an invalid element length during load of DCM file (in %08x)\n";
static const char* const ItemLengthMessage =
    "Implicit_Parse encountered an invalid element length during load of DCM file (in %08x)\n";
static const char* const ElementLengthMessage =
    "Explicit_ParseRaw encountered an invalid element length during load of DCM file (in %08x)\n";

// A group-0000 element: a 32-bit little-endian length whatever the stream's
// order, the element number taken little-endian as well.
static int ParseCommandElement(Buffer& source, DICOMObject* target, std::unique_ptr<VR> vr, DecoderState& state) {
  int order = source.ReadOrder;
  uint32_t length = 0;
  source.ReadOrder = LittleEndian;
  bool haveLength = ReadUInt32(source, length);
  source.ReadOrder = order;
  if (order != LittleEndian) vr->Element = ExchangeBytes(vr->Element);
  if (!haveLength) return 0;
  if (length && (!CheckLength(state, length, CommandLengthMessage) || !ReadValue(source, vr.get(), length))) return 0;
  if (!target->Push(vr.get())) return 0;
  vr.release();
  return 1;
}

int CodecService::Explicit_ParseRaw(Buffer& source, DICOMObject* target) {
  if (!target) return 0;
  DecoderState state;
  while (source.PendingIn) {
    if (!Holds(source, ShortFormHeaderBytes)) return 0;
    uint16_t group = 0, element = 0;
    source >> group;
    if (!CheckGroupOrder(state, group, GroupOrderMessage)) return 0;
    state.EnterGroup(group);
    source >> element;
    if (!CheckElementOrder(state, element, ElementOrderMessage)) return 0;
    state.Element = element;

    auto vr = std::make_unique<VR>();  // handed to the element decoders, which consume it
    vr->Group = group;
    vr->Element = element;
    if (group == CommandGroup) {
      if (!ParseCommandElement(source, target, std::move(vr), state)) return 0;
      continue;
    }
    uint32_t length = 0;
    if (group == ItemGroup) {
      source >> length;
      int result = ParseItemElement(source, target, vr.release(), length, NestedExplicit, state, ItemLengthMessage);
      if (result == 0) return 0;
      if (result == 2) {
        EndedAtStreamEnd = 0;
        return 1;
      }
      continue;
    }
    if (!ReadExplicitVRAndLength(source, nullptr, vr->TypeCode, length)) return 0;
    int options = SwapValues ? SwapToHostOrder : 0;
    if (!ParseElementBody(source, target, vr.release(), length, NestedExplicit, state, ElementLengthMessage, options)) return 0;
  }
  EndedAtStreamEnd = 1;
  return 1;
}

}  // namespace dimsekit
