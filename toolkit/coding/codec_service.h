// CodecService: the decoders, encoders and file operations that an
// association (PDU_Service) offers as virtual operations, so that a derived
// class can replace any codec and nested levels go through the same slots.
// It is a Buffer (the association's own PDU stream); the codecs work on the
// source or target Buffer they are handed. The association layer supplies
// the lookups of accepted presentation contexts; here they find nothing.
#pragma once

#include <cstdint>

#include "toolkit/coding/buffer.h"
#include "toolkit/model/dicom_object.h"
#include "toolkit/model/rtc.h"
#include "toolkit/model/uid.h"

// Encoding codes.
enum EncodingCode {
  ImplicitLittleEndianCode = 100,
  ExplicitLittleEndianCode = 101,
  ExplicitBigEndianCode = 102,
};

struct TransferSyntaxEntry {
  const char* UID;
  int Code;
};
// The 26 transfer syntaxes known to the codecs, in order of preference.
extern const TransferSyntaxEntry TransferSyntaxPreference[];
extern const int TransferSyntaxPreferenceCount;
// Code of the first entry whose UID equals text exactly, or 0.
int TransferSyntaxCode(const char* text);
// Byte order of an encoding code: 1 for 100 and 101, 2 otherwise.
int ByteOrderOfCode(int code);

// Save formats of SaveDICOMFile.
enum SaveFormat { RawImplicitFormat = 1, Part10ImplicitFormat = 2, Part10Format = 3 };

class CodecService : public Buffer {
 public:
  RTC* Dictionary;     // consulted by the codecs for missing value representations; may be null
  int OwnsDictionary;  // Dictionary is deleted with the service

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

  // A new object holding every element of the file (meta group included), or
  // null when it cannot be opened or decoded. The caller owns it.
  DICOMDataObject* LoadDICOMFile(const char* fileName);
  // Writes object in a SaveFormat; the object is drained. True once the file was created.
  bool SaveDICOMFile(const char* fileName, int format, DICOMObject* object);
};

// A malloc'ed 65-byte zero-filled copy of the first preferred UID with that
// code, or null. The caller frees it.
char* TransferSyntaxForCode(int code);
