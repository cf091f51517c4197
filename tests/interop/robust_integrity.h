// Element-for-element comparison for the integrity and load tests: an
// object is reduced to its canonical bytes (implicit VR little endian,
// without the file meta group and without group lengths, items included),
// so two objects are equal exactly when their canonical bytes are. Also a
// requester that proposes one transfer syntax only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/bytes.h"
#include "tests/support/capture_buffer.h"
#include "tests/support/linkless_codec.h"
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/vr.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

namespace robust {

// Proposes one transfer syntax only.
class OneSyntaxRequester : public PDU_Service {
 public:
  explicit OneSyntaxRequester(const char* syntax) : Syntax(syntax) {}
  int AddTransferSyntaxes(PresentationContext& context) override {
    TransferSyntax only{UID(Syntax)};
    context.AddTransferSyntax(only);
    return 1;
  }
  const char* Syntax;
};

// Drains object; the elements outside group 0002 (group lengths aside),
// encoded in implicit VR little endian. withoutPadding also leaves out
// (FFFC,FFFC) data set trailing padding, which storescp drops as it stores.
inline std::string CanonicalBytes(DICOMObject* object, bool withoutPadding = false) {
  DICOMDataObject kept;
  while (std::unique_ptr<VR> vr{object->Pop()}) {
    if (vr->Group == 0x0002 || vr->Element == 0x0000 || (withoutPadding && vr->Group == 0xFFFC && vr->Element == 0xFFFC))
      continue;
    if (kept.Push(vr.get())) vr.release();
  }
  LinklessCodec codec;
  CaptureBuffer out;
  codec.ImplicitLittleEndian_Encode(&kept, out);
  return TextOf(out.Take());
}

inline std::string Hash(const std::string& bytes) {
  return std::to_string(bytes.size()) + ":" + std::to_string(std::hash<std::string>()(bytes));
}

}  // namespace robust

}  // namespace dimsekit
