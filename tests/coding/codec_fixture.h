// Shared pieces of the codec tests: a concrete CodecService with no link
// (ReadRaw reports the end, SendRaw discards) whose accepted contexts a
// test can set, element builders, an element-by-element comparison of
// objects, and an error handler that records the reports.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/capture_buffer.h"
#include "tests/support/linkless_codec.h"
#include <dimsekit/coding/codec_service.h>
#include <dimsekit/model/error_report.h>

namespace dimsekit {

class TestCodec : public LinklessCodec {
 public:
  std::map<int, std::string> Accepted;  // presentation context ID -> transfer syntax UID

  int GetTransferSyntaxUID(uint8_t pcid, UID& out) override {
    auto it = Accepted.find(pcid);
    if (it == Accepted.end()) return 0;
    out.Set(it->second.c_str());
    return 1;
  }
  uint8_t GetPCIDForTransferSyntax(UID& transferSyntax) override {
    for (auto& entry : Accepted)
      if (entry.second == transferSyntax.GetBuffer()) return static_cast<uint8_t>(entry.first);
    return 0;
  }
};

// A memory source holding a copy of bytes.
inline MemoryBuffer* SourceOf(const Bytes& bytes, int order = LittleEndian) {
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(bytes.size() ? bytes.size() : 1));
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  return new MemoryBuffer(copy, static_cast<uint32_t>(bytes.size()), 1, order);
}

inline VR* Element(uint16_t group, uint16_t element, uint16_t typeCode, const Bytes& value) {
  VR* vr = new VR(group, element, static_cast<uint32_t>(value.size()), 1);
  if (!value.empty()) std::memcpy(vr->Data, value.data(), value.size());
  vr->TypeCode = typeCode;
  return vr;
}

inline VR* Text(uint16_t group, uint16_t element, uint16_t typeCode, const std::string& text) {
  return Element(group, element, typeCode, Bytes(text.begin(), text.end()));
}

// A sequence element (no value) whose items are pushed after it.
inline VR* Sequence(uint16_t group, uint16_t element) {
  VR* vr = new VR(group, element, 0, 0);
  vr->TypeCode = TypeSQ;
  return vr;
}

inline Bytes ValueOf(const VR* vr) {
  if (!vr || !vr->Data) return Bytes();
  const uint8_t* p = static_cast<const uint8_t*>(vr->Data);
  return Bytes(p, p + vr->Length);
}

// The next element of object's Pop cycle that is not a group length, or null.
inline std::unique_ptr<VR> PopSkippingGroupLengths(DICOMObject* object) {
  for (;;) {
    std::unique_ptr<VR> vr(object->Pop());
    if (!vr || vr->Element != 0) return vr;
  }
}

// Ends object's Pop cycle, deleting what is left.
inline void Drain(DICOMObject* object) {
  while (std::unique_ptr<VR> vr{object->Pop()}) {
  }
}

// Drains both objects and compares them element by element (group lengths
// aside), items recursively. With compareTypeCodes the VRs must agree too.
// Returns the number of elements compared, items included.
inline uint32_t ExpectSameElements(DICOMObject* expected, DICOMObject* actual, bool compareTypeCodes,
                               const std::string& where = "top") {
  uint32_t compared = 0;
  for (;;) {
    std::unique_ptr<VR> e = PopSkippingGroupLengths(expected);
    std::unique_ptr<VR> a = PopSkippingGroupLengths(actual);
    if (!e || !a) {
      EXPECT_EQ(e == nullptr, a == nullptr) << where << ": element count differs";
      if (e) Drain(expected);
      if (a) Drain(actual);
      return compared;
    }
    char tag[32];
    std::snprintf(tag, sizeof tag, "(%04X,%04X)", e->Group, e->Element);
    std::string here = where + " " + tag;
    ++compared;
    EXPECT_EQ(e->Group, a->Group) << here;
    EXPECT_EQ(e->Element, a->Element) << here;
    EXPECT_EQ(ValueOf(e.get()), ValueOf(a.get())) << here;
    if (compareTypeCodes) {
      EXPECT_EQ(e->TypeCode, a->TypeCode) << here;
    }
    uint32_t ei = e->SequenceItems ? e->SequenceItems->GetSize() : 0;
    uint32_t ai = a->SequenceItems ? a->SequenceItems->GetSize() : 0;
    EXPECT_EQ(ei, ai) << here << ": item count";
    for (uint32_t i = 0; i < ei && i < ai; ++i)
      compared += ExpectSameElements(e->SequenceItems->Get(i), a->SequenceItems->Get(i), compareTypeCodes,
                                     here + " item " + std::to_string(i));
  }
}

// Records the reports made while it is alive, each formatted with its value.
class RecordedReports {
 public:
  struct Report {
    int Level;
    std::string Text;
  };
  RecordedReports() {
    Current() = this;
    previous_ = SetErrorHandler(&RecordedReports::Handle);
  }
  ~RecordedReports() {
    SetErrorHandler(previous_);
    Current() = nullptr;
  }
  std::vector<Report> Reports;
  bool Contains(const std::string& text) const {
    for (const Report& r : Reports)
      if (r.Text == text) return true;
    return false;
  }
  std::string All() const {
    std::string all;
    for (const Report& r : Reports) all += r.Text + "|";
    return all;
  }

 private:
  static RecordedReports*& Current() {
    static RecordedReports* current = nullptr;
    return current;
  }
  static void Handle(int level, const char* format, int value) {
    char text[512];
    std::snprintf(text, sizeof text, format, value);
    if (Current()) Current()->Reports.push_back({level, text});
  }
  ErrorHandler previous_;
};

struct VRSample {
  uint16_t typeCode;
  Bytes value;
};

// One element of each representation in group 0011, element 1001 upwards.
inline std::vector<VRSample> EveryVR() {
  return {
      {TypeAE, Hex("\"STORESCP\"")}, {TypeAS, Hex("\"042Y\"")},      {TypeAT, Hex("10 00 10 00")},
      {TypeCS, Hex("\"ORIGINAL\"")}, {TypeDA, Hex("\"20240101\"")},  {TypeDS, Hex("\"1.5\"")},
      {TypeDT, Hex("\"20240101120000\"")}, {TypeFD, Hex("00 00 00 00 00 00 F0 3F")},
      {TypeFL, Hex("00 00 80 3F")},  {TypeIS, Hex("\"42\"")},        {TypeLO, Hex("\"long string\"")},
      {TypeLT, Hex("\"long text\"")}, {TypeOB, Hex("01 02 03")},     {TypeOD, Hex("00 00 00 00 00 00 F0 3F")},
      {TypeOF, Hex("00 00 80 3F 00 00 00 40")}, {TypeOL, Hex("01 00 00 00")}, {TypeOV, Hex("01 00 00 00 00 00 00 00")},
      {TypeOW, Hex("01 00 02 00")},  {TypePN, Hex("\"DOE^JOHN\"")},  {TypeSH, Hex("\"short\"")},
      {TypeSL, Hex("FF FF FF FF")},  {TypeSS, Hex("FE FF")},         {TypeST, Hex("\"short text\"")},
      {TypeSV, Hex("FF FF FF FF FF FF FF FF")}, {TypeTM, Hex("\"120000\"")}, {TypeUC, Hex("\"unlimited\"")},
      {TypeUI, Hex("\"1.2.3\"")},    {TypeUL, Hex("78 56 34 12")},   {TypeUN, Hex("AA BB CC")},
      {TypeUR, Hex("\"http://h/\"")}, {TypeUS, Hex("40 00 80 00")},  {TypeUT, Hex("\"unlimited text\"")},
      {TypeUV, Hex("01 00 00 00 00 00 00 00")}, {TypeLO, Bytes()},
  };
}

inline DICOMDataObject* Item(std::initializer_list<VR*> elements) {
  DICOMDataObject* item = new DICOMDataObject;
  for (VR* vr : elements) item->Push(vr);
  return item;
}

// Everything the codecs must carry through unchanged: pixel data as
// fragments (an offset table and two fragments), or, for the native
// syntaxes that cannot carry fragments, as one OB value.
inline DICOMObject* RichObject(bool encapsulatedPixels = true) {
  DICOMObject* object = new DICOMDataObject;
  object->Push(Text(0x0008, 0x0016, TypeUI, "1.2.840.10008.5.1.4.1.1.2"));
  std::vector<VRSample> samples = EveryVR();
  for (size_t i = 0; i < samples.size(); ++i)
    object->Push(Element(0x0011, static_cast<uint16_t>(0x1001 + i), samples[i].typeCode, samples[i].value));

  // Level 1: two items; the second holds a sequence (level 2) whose item
  // holds another (level 3), then an empty item.
  object->Push(Sequence(0x0008, 0x1115));
  object->Push(Item({Text(0x0008, 0x1150, TypeUI, "1.2.1"), Text(0x0020, 0x000E, TypeUI, "1.2.2")}));
  DICOMDataObject* second = Item({Text(0x0008, 0x1150, TypeUI, "1.2.3")});
  second->Push(Sequence(0x0008, 0x1140));
  DICOMDataObject* levelTwo = Item({Text(0x0008, 0x1150, TypeUI, "1.2.4")});
  levelTwo->Push(Sequence(0x0008, 0x1199));
  levelTwo->Push(Item({Text(0x0008, 0x1155, TypeUI, "1.2.5"), Element(0x0028, 0x0010, TypeUS, Hex("40 00"))}));
  second->Push(levelTwo);
  object->Push(second);
  object->Push(new DICOMDataObject);

  // A private sequence of unknown representation: "UN" with implicit VR
  // items, whose elements carry no representation of their own.
  VR* unknown = new VR(0x0009, 0x1001, 0, 0);
  unknown->TypeCode = TypeUN;
  object->Push(unknown);
  object->Push(Item({Text(0x0009, 0x1002, 0, "private")}));

  object->Push(Text(0x0010, 0x0010, TypePN, "DOE^JANE"));
  if (!encapsulatedPixels) {
    object->Push(Element(0x7FE0, 0x0010, TypeOB, Hex("FF D8 FF E0 00 10 01 02 03 04 05 06 07 08")));
    return object;
  }
  VR* pixels = new VR(0x7FE0, 0x0010, 0, 0);
  pixels->TypeCode = TypeOB;
  object->Push(pixels);
  object->Push(Item({new VR(0xFFFE, 0xE000, 0, 0)}));
  object->Push(Item({Element(0xFFFE, 0xE000, 0, Hex("FF D8 FF E0 00 10"))}));
  object->Push(Item({Element(0xFFFE, 0xE000, 0, Hex("01 02 03 04 05 06 07 08"))}));
  return object;
}
// Elements RichObject holds, items included, by the form of its pixel data.
const uint32_t RichObjectElements = 51, NativeRichObjectElements = 48;

}  // namespace dimsekit
