// CodecService: the decoders, encoders and file operations that an
// association (PDU_Service) offers as virtual operations, so that a derived
// class can replace any codec, inside sequences too: nested levels call the
// same virtual operations.
// It is a Buffer (the association's own PDU stream); the codecs work on the
// source or target Buffer they are handed. The association layer supplies
// the lookups of accepted presentation contexts; here they find nothing.
#pragma once

#include <cstdint>

#include <dimsekit/coding/buffer.h>
#include <dimsekit/coding/transfer_syntax.h>
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/rtc.h>
#include <dimsekit/model/uid.h>

namespace dimsekit {

// This toolkit's implementation identity: what GetImplementationIdentity
// gives by default, written into file meta groups and, through the
// association's hooks, into every A-ASSOCIATE-RQ and -AC.
extern const char* const DefaultImplementationClassUID;  // "1.2.999.7.4112.2.58.6093.17"
extern const char* const DefaultImplementationVersion;   // "1.4.16/WIN32"
// Save formats of SaveDICOMFile.
enum SaveFormat { RawImplicitFormat = 1, Part10ImplicitFormat = 2, Part10Format = 3 };

struct DecoderState;

class CodecService : public Buffer {
 public:
  RTC* Dictionary;     // consulted by the codecs for missing value representations; may be null
  int OwnsDictionary;  // Dictionary is deleted with the service
  // Set by each decoder level as it returns: TRUE when it stopped because
  // the source ran empty, FALSE when a delimiter ended it. An undefined-length
  // item or sequence whose level ran out without its delimiter was cut off,
  // and the enclosing decoder fails.
  int EndedAtStreamEnd;
  // TRUE while the file and message codecs (Dynamic_Parse, Dynamic_Encode,
  // ParseInSyntax, EncodeInSyntax) work on an explicit VR big endian data
  // set: the explicit decoder and encoder then bring number values between
  // big-endian stream order and host order at every nesting level, so an
  // object read from a file or a message holds host-order values throughout,
  // and can be written in any syntax. The encoders and decoders called
  // directly keep values in stream order.
  int SwapValues;
  // Most bytes the data set of a message in a deflated syntax may inflate
  // to (ParseRawVRIntoDCM); an association sets its data set limit here.
  // Files are read up to MaxInflatedBytes.
  uint64_t InflateLimit;

  CodecService();
  ~CodecService() override;

  void AttachDictionary(RTC* dictionary, int owns);
  void DetachDictionary();

  // Lookups over accepted presentation contexts, completed by the association layer.
  virtual int GetTransferSyntaxUID(uint8_t pcid, UID& out);   // 0: no accepted context with that ID
  virtual uint8_t GetPCIDForTransferSyntax(UID& transferSyntax);  // 0: none
  // Implementation identity written into file meta groups.
  virtual int GetImplementationIdentity(UID& classUID, UID& versionName);

  virtual int ParseRawVRIntoDCM(uint8_t pcid, Buffer& source, DICOMObject* target);
  // ParseRawVRIntoDCM for a command set, which is implicit VR little endian
  // whatever the context's syntax and never deflated: on a context of
  // another syntax it is decoded so (the context's syntax still recorded);
  // on an implicit VR little endian context this is ParseRawVRIntoDCM.
  int ParseRawCommandIntoDCM(uint8_t pcid, Buffer& source, DICOMObject* target);
  virtual int EncodePreferred(DICOMObject* object, Buffer& target);
  virtual int Implicit_Parse(Buffer& source, DICOMObject* target, int unused);
  virtual int Implicit_Encode(DICOMObject* object, Buffer& target);
  virtual int ImplicitLittleEndian_Parse(Buffer& source, DICOMObject* target);
  virtual int ImplicitLittleEndian_Encode(DICOMObject* object, Buffer& target);
  virtual int Explicit_ParseRaw(Buffer& source, DICOMObject* target);
  virtual int Explicit_EncodeRaw(DICOMObject* object, Buffer& target);
  virtual int ExplicitLittleEndian_Parse(Buffer& source, DICOMObject* target);
  virtual int ExplicitLittleEndian_Encode(DICOMObject* object, Buffer& target);
  virtual int ExplicitBigEndian_Parse(Buffer& source, DICOMObject* target);
  virtual int ExplicitBigEndian_Encode(DICOMObject* object, Buffer& target);
  virtual int Dynamic_Parse(Buffer& source, DICOMObject* target, int code);
  virtual int Dynamic_Encode(DICOMObject* object, Buffer& target, int code);
  virtual int Encapsulated_Encode(Array<DICOMObject*>* items, Buffer& target);
  virtual int Encapsulated_Parse(Buffer& source, DICOMObject* target);
  virtual int BuildMetaGroup(DICOMObject* object, const char* transferSyntaxUID);
  // The one dispatch from a transfer syntax to the codecs. ParseInSyntax
  // decodes source, one whole data set in syntax, into target; 1 on success.
  // EncodeInSyntax encodes object in syntax into target and drains it; 1 on
  // success. 0 when the syntax cannot carry the object's pixel data as they
  // are (CheckCanCarry reports it; nothing is written and the object is
  // left as it was) or the encoder failed.
  virtual int ParseInSyntax(Buffer& source, DICOMObject* target, const TransferSyntaxRow& syntax);
  virtual int EncodeInSyntax(DICOMObject* object, Buffer& target, const TransferSyntaxRow& syntax);

  // The dictionary consulted for missing value representations: the attached
  // one, else the process-wide GlobalRTC once a table is loaded into it, else
  // none.
  RTC* ActiveDictionary();

  // A new object holding every element of the file (meta group included), or
  // null when it cannot be opened, read (see ReadWholeFile) or decoded.
  // The caller owns it.
  DICOMDataObject* LoadDICOMFile(const char* fileName);
  // The same into target (the caller's, in building state), so that an
  // object of a derived class sees every element as the decoder pushes it,
  // group lengths included. 1 when the whole file was decoded; on failure
  // target holds what was decoded before it.
  int LoadDICOMFile(const char* fileName, DICOMObject* target);
  // Writes object in a SaveFormat; the object is drained. False when the file
  // cannot be created, the format is unknown, the encoder stopped at a
  // transfer syntax it does not know, or a write or the close failed; the
  // incomplete file is then removed.
  bool SaveDICOMFile(const char* fileName, int format, DICOMObject* object);

 protected:
  // Keeps SwapValues as it was when it was made, restoring it on every way
  // out of the call that changes it.
  struct SwapValuesScope {
    int& Flag;
    int Saved;
    explicit SwapValuesScope(int& flag) : Flag(flag), Saved(flag) {}
    ~SwapValuesScope() { Flag = Saved; }
  };
  // How a nested level (an item, the items of a sequence) is decoded or
  // encoded: through Implicit_Parse and Implicit_Encode, or through
  // Explicit_ParseRaw and Explicit_EncodeRaw.
  enum NestedSyntax { NestedImplicit, NestedExplicit };
  // Options of ParseElementBody.
  enum { CheckSequenceLength = 1, SwapToHostOrder = 2 };

  int ParseNested(Buffer& source, DICOMObject* target, int nested);
  // ParseNested for an undefined-length level: fails unless a delimiter ended it.
  int ParseDelimited(Buffer& source, DICOMObject* target, int nested);
  // A group FFFE element read at a decoder level (vr is consumed): 0 failure,
  // 1 item pushed into target's last element, 2 delimiter: the level is complete.
  int ParseItemElement(Buffer& source, DICOMObject* target, VR* vr, uint32_t length, int nested,
                       DecoderState& state, const char* lengthMessage);
  // Everything after the header of an element outside group FFFE: undefined
  // length (sequence or pixel data), a defined-length sequence, or a value.
  // vr is consumed (pushed or deleted). 0 on failure.
  int ParseElementBody(Buffer& source, DICOMObject* target, VR* vr, uint32_t length, int nested,
                       DecoderState& state, const char* lengthMessage, int options);
  // The items of vr (consumed from it), each framed by item and item
  // delimiter, then the sequence delimiter; pixel data go to Encapsulated_Encode.
  int EncodeItems(VR* vr, Buffer& target, int nested);
  // One element (not deleted here) with its value or its items, in implicit
  // VR or explicit VR in the target's WriteOrder. swapValue: bring a
  // host-order number value into big-endian order as it is written (items
  // follow SwapValues).
  void EncodeImplicitElement(VR* vr, Buffer& target);
  void EncodeExplicitElement(VR* vr, Buffer& target, bool swapValue);
  // The value representation an element is written with in explicit VR (see
  // encoder_forms.cpp); fills a missing TypeCode from the dictionary.
  uint16_t ExplicitTypeCodeFor(VR* vr);
  // Elements of group 0002 that the explicit encoders write in the long
  // form; -1 while the object is being popped (its groups are not visible).
  int MetaLongFormCount(DICOMObject* object);
};

}  // namespace dimsekit
