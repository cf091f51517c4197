// Implicit VR decoder (Implicit_Parse): each element is [group 2][element 2]
// [length 4] then the value, in the source's ReadOrder; the value
// representation comes from the dictionary, when one is consulted.
//   10 00 10 00 04 00 00 00 "DOE " -> (0010,0010), 4 bytes
#include <memory>

#include <dimsekit/coding/codec_service.h>
#include <dimsekit/coding/decoder_checks.h>
#include <dimsekit/coding/element_layout.h>

namespace dimsekit {

static const char* const GroupOrderMessage =
    "(Imp) Encountered an invalid group order during load of DCM file (after %08x)\n";
static const char* const ElementOrderMessage =
    "(Imp) Encountered an invalid element order during load of DCM file (in %08x)\n";
static const char* const ItemLengthMessage =
    "Implicit Parse encountered an invalid element length during load of DCM file (in %08x)\n";
static const char* const ElementLengthMessage =
    "Implicit_Parse encountered an invalid element length during load of DCM file (in %08x)\n";

int CodecService::Implicit_Parse(Buffer& source, DICOMObject* target, int) {
  if (!target) return 0;
  DecoderState state;
  while (source.PendingIn) {
    if (!Holds(source, ImplicitHeaderBytes)) return 0;
    uint16_t group = 0, element = 0;
    uint32_t length = 0;
    source >> group;
    if (!CheckGroupOrder(state, group, GroupOrderMessage)) return 0;
    state.EnterGroup(group);
    source >> element;
    if (!CheckElementOrder(state, element, ElementOrderMessage)) return 0;
    state.Element = element;
    source >> length;

    auto vr = std::make_unique<VR>();  // handed to the element decoders, which consume it
    vr->Group = group;
    vr->Element = element;
    if (group == ItemGroup) {
      int result = ParseItemElement(source, target, vr.release(), length, NestedImplicit, state, ItemLengthMessage);
      if (result == 0) return 0;
      if (result == 2) {
        EndedAtStreamEnd = 0;
        return 1;
      }
      continue;
    }
    if (RTC* dictionary = ActiveDictionary()) dictionary->FillTypeCode(vr.get());
    if (!ParseElementBody(source, target, vr.release(), length, NestedImplicit, state, ElementLengthMessage, 0)) return 0;
  }
  EndedAtStreamEnd = 1;
  return 1;
}

}  // namespace dimsekit
