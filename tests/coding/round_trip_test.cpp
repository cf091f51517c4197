// decode(encode(x)) == x in every syntax, element by element: every value
// representation, sequences nested three levels deep, empty items, and
// encapsulated pixel data; with an error handler installed and without.
#include "tests/coding/codec_fixture.h"

namespace {

struct VRSample {
  uint16_t typeCode;
  Bytes value;
};

// One element of each representation in group 0011, element 1001 upwards.
std::vector<VRSample> EveryVR() {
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

DICOMDataObject* Item(std::initializer_list<VR*> elements) {
  DICOMDataObject* item = new DICOMDataObject;
  for (VR* vr : elements) item->Push(vr);
  return item;
}

// Everything the codecs must carry through unchanged.
DICOMObject* RichObject() {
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

  object->Push(Text(0x0010, 0x0010, TypePN, "DOE^JANE"));
  VR* pixels = new VR(0x7FE0, 0x0010, 0, 0);
  pixels->TypeCode = TypeOB;
  object->Push(pixels);
  object->Push(Item({new VR(0xFFFE, 0xE000, 0, 0)}));
  object->Push(Item({Element(0xFFFE, 0xE000, 0, Hex("FF D8 FF E0 00 10"))}));
  object->Push(Item({Element(0xFFFE, 0xE000, 0, Hex("01 02 03 04 05 06 07 08"))}));
  return object;
}

enum Syntax { Implicit, ExplicitLittle, ExplicitBig };

DICOMDataObject* RoundTrip(Syntax syntax, DICOMObject* object) {
  TestCodec codec;
  CollectBuffer out;
  int encoded = 0;
  if (syntax == Implicit) encoded = codec.ImplicitLittleEndian_Encode(object, out);
  if (syntax == ExplicitLittle) encoded = codec.ExplicitLittleEndian_Encode(object, out);
  if (syntax == ExplicitBig) encoded = codec.ExplicitBigEndian_Encode(object, out);
  EXPECT_EQ(encoded, 1);
  MemoryBuffer* source = SourceOf(out.Take());
  DICOMDataObject* decoded = new DICOMDataObject;
  int ok = 0;
  if (syntax == Implicit) ok = codec.ImplicitLittleEndian_Parse(*source, decoded);
  if (syntax == ExplicitLittle) ok = codec.ExplicitLittleEndian_Parse(*source, decoded);
  if (syntax == ExplicitBig) ok = codec.ExplicitBigEndian_Parse(*source, decoded);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(source->PendingIn, 0u);
  delete source;
  return decoded;
}

void CheckAllSyntaxes() {
  const struct {
    const char* name;
    Syntax syntax;
  } syntaxes[] = {{"implicit", Implicit}, {"explicit little", ExplicitLittle}, {"explicit big", ExplicitBig}};
  for (const auto& s : syntaxes) {
    SCOPED_TRACE(s.name);
    DICOMObject* input = RichObject();
    DICOMDataObject* decoded = RoundTrip(s.syntax, input);
    DICOMObject* expected = RichObject();
    // Implicit VR carries no representation (and no dictionary is attached).
    EXPECT_EQ(ExpectSameElements(expected, decoded, s.syntax != Implicit), 49u);
    delete input;
    delete decoded;
    delete expected;
  }
}

TEST(RoundTripTest, EverySyntaxWithAnErrorHandler) {
  RecordedReports reports;
  CheckAllSyntaxes();
  EXPECT_TRUE(reports.Reports.empty()) << reports.All();
}

TEST(RoundTripTest, EverySyntaxWithoutAnErrorHandler) {
  testing::internal::CaptureStdout();
  CheckAllSyntaxes();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(RoundTripTest, CommandSetInEverySyntax) {
  for (Syntax syntax : {Implicit, ExplicitLittle, ExplicitBig}) {
    SCOPED_TRACE(static_cast<int>(syntax));
    auto build = [] {
      DICOMObject* command = new DICOMCommandObject;
      command->Push(Text(0x0000, 0x0002, TypeUI, "1.2.840.10008.1.1"));
      command->Push(Element(0x0000, 0x0100, TypeUS, Hex("30 00")));
      command->Push(Element(0x0000, 0x0110, TypeUS, Hex("07 00")));
      return command;
    };
    DICOMObject* input = build();
    DICOMDataObject* decoded = RoundTrip(syntax, input);
    DICOMObject* expected = build();
    ExpectSameElements(expected, decoded, false);
    delete input;
    delete decoded;
    delete expected;
  }
}

// The file encoder and decoder: meta group explicit little endian, the data
// set in the syntax the meta group names, big-endian values swapped both ways.
TEST(RoundTripTest, DynamicInEveryFileSyntax) {
  RecordedReports reports;
  const struct {
    const char* uid;
    bool explicitVR;
  } syntaxes[] = {{"1.2.840.10008.1.2", false}, {"1.2.840.10008.1.2.1", true}, {"1.2.840.10008.1.2.2", true},
                  {"1.2.840.10008.1.2.4.70", true}};
  for (const auto& s : syntaxes) {
    SCOPED_TRACE(s.uid);
    auto build = [&] {
      DICOMObject* object = RichObject();
      object->Push(Element(0x0002, 0x0001, TypeOB, Hex("00 01")));
      object->Push(Text(0x0002, 0x0010, TypeUI, s.uid));
      return object;
    };
    TestCodec codec;
    CollectBuffer out;
    DICOMObject* input = build();
    ASSERT_EQ(codec.Dynamic_Encode(input, out, ExplicitLittleEndianCode), 1);
    MemoryBuffer* source = SourceOf(out.Take());
    DICOMDataObject decoded;
    EXPECT_EQ(codec.Dynamic_Parse(*source, &decoded, ExplicitLittleEndianCode), 1);
    delete source;
    DICOMObject* expected = build();
    EXPECT_EQ(ExpectSameElements(expected, &decoded, s.explicitVR), 51u);
    delete input;
    delete expected;
  }
  EXPECT_TRUE(reports.Reports.empty()) << reports.All();
}

}  // namespace
