// CodecService: the codecs of an association, each a virtual operation, and
// the byte-order wrappers around the two element decoders and encoders. The
// lookups of accepted presentation contexts find nothing here; the
// association layer overrides them.
#include <dimsekit/coding/codec_service.h>

#include <dimsekit/coding/buffer.h>
#include <dimsekit/coding/deflate.h>

namespace dimsekit {

// Keeps the dictionary pointer with its ownership flag, and sets a stream's byte order before
// handing the work to the order-neutral implicit or explicit codec. The handover goes through
// virtual calls, so a derived class that replaces Explicit_ParseRaw changes both the little and
// the big endian decoder. The order stays set on the caller's buffer after the call returns.
const char* const DefaultImplementationClassUID = "1.2.999.7.4112.2.58.6093.17";
const char* const DefaultImplementationVersion = "1.4.16/WIN32";

CodecService::CodecService()
    : Dictionary(nullptr), OwnsDictionary(0), EndedAtStreamEnd(0), SwapValues(0), InflateLimit(MaxInflatedBytes) {}

CodecService::~CodecService() { DetachDictionary(); }

// Detaching first deletes a previously owned dictionary before its pointer is overwritten. With
// owns non-zero the service takes over deletion, so the dictionary must come from new.
void CodecService::AttachDictionary(RTC* dictionary, int owns) {
  DetachDictionary();
  Dictionary = dictionary;
  OwnsDictionary = owns;
}

// Clearing both fields makes a repeated call harmless, so the destructor can call this whether or
// not a dictionary was attached.
void CodecService::DetachDictionary() {
  if (OwnsDictionary) delete Dictionary;
  Dictionary = nullptr;
  OwnsDictionary = 0;
}

RTC* CodecService::ActiveDictionary() {
  if (Dictionary) return Dictionary;
  // Callers must allow for null: an unloaded GlobalRTC is not offered as an empty dictionary.
  return GlobalRTC.Table ? &GlobalRTC : nullptr;
}

int CodecService::GetTransferSyntaxUID(uint8_t, UID&) { return 0; }

uint8_t CodecService::GetPCIDForTransferSyntax(UID&) { return 0; }

int CodecService::GetImplementationIdentity(UID& classUID, UID& versionName) {
  classUID.Set(DefaultImplementationClassUID);
  versionName.Set(DefaultImplementationVersion);
  return 1;
}

int CodecService::ImplicitLittleEndian_Parse(Buffer& source, DICOMObject* target) {
  source.ReadOrder = LittleEndian;
  return Implicit_Parse(source, target, 0);
}

int CodecService::ExplicitLittleEndian_Parse(Buffer& source, DICOMObject* target) {
  source.ReadOrder = LittleEndian;
  return Explicit_ParseRaw(source, target);
}

int CodecService::ExplicitBigEndian_Parse(Buffer& source, DICOMObject* target) {
  // Only integer reads through the >> operators follow ReadOrder; raw value bytes are copied in
  // stream order.
  source.ReadOrder = BigEndian;
  return Explicit_ParseRaw(source, target);
}

int CodecService::ImplicitLittleEndian_Encode(DICOMObject* object, Buffer& target) {
  target.WriteOrder = LittleEndian;
  return Implicit_Encode(object, target);
}

int CodecService::ExplicitLittleEndian_Encode(DICOMObject* object, Buffer& target) {
  target.WriteOrder = LittleEndian;
  return Explicit_EncodeRaw(object, target);
}

int CodecService::ExplicitBigEndian_Encode(DICOMObject* object, Buffer& target) {
  target.WriteOrder = BigEndian;
  return Explicit_EncodeRaw(object, target);
}

}  // namespace dimsekit
