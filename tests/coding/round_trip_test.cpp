// decode(encode(x)) == x in every syntax, element by element: every value
// representation, sequences nested three levels deep, empty items, and
// encapsulated pixel data; with an error handler installed and without.
#include <algorithm>

#include "tests/coding/codec_fixture.h"

#include <memory>

namespace dimsekit {

namespace {

enum Syntax { Implicit, ExplicitLittle, ExplicitBig };

DICOMDataObject* RoundTrip(Syntax syntax, DICOMObject* object) {
  TestCodec codec;
  CaptureBuffer out;
  int encoded = 0;
  if (syntax == Implicit) encoded = codec.ImplicitLittleEndian_Encode(object, out);
  if (syntax == ExplicitLittle) encoded = codec.ExplicitLittleEndian_Encode(object, out);
  if (syntax == ExplicitBig) encoded = codec.ExplicitBigEndian_Encode(object, out);
  EXPECT_EQ(encoded, 1);
  std::unique_ptr<MemoryBuffer> source(SourceOf(out.Take()));
  DICOMDataObject* decoded = new DICOMDataObject;
  int ok = 0;
  if (syntax == Implicit) ok = codec.ImplicitLittleEndian_Parse(*source, decoded);
  if (syntax == ExplicitLittle) ok = codec.ExplicitLittleEndian_Parse(*source, decoded);
  if (syntax == ExplicitBig) ok = codec.ExplicitBigEndian_Parse(*source, decoded);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(source->PendingIn, 0u);
  return decoded;
}

void CheckAllSyntaxes() {
  const struct {
    const char* name;
    Syntax syntax;
  } syntaxes[] = {{"implicit", Implicit}, {"explicit little", ExplicitLittle}, {"explicit big", ExplicitBig}};
  for (const auto& s : syntaxes) {
    SCOPED_TRACE(s.name);
    std::unique_ptr<DICOMObject> input(RichObject());
    std::unique_ptr<DICOMDataObject> decoded(RoundTrip(s.syntax, input.get()));
    std::unique_ptr<DICOMObject> expected(RichObject());
    // Implicit VR carries no representation (and no dictionary is attached).
    EXPECT_EQ(ExpectSameElements(expected.get(), decoded.get(), s.syntax != Implicit), 51u);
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
    std::unique_ptr<DICOMObject> input(build());
    std::unique_ptr<DICOMDataObject> decoded(RoundTrip(syntax, input.get()));
    std::unique_ptr<DICOMObject> expected(build());
    ExpectSameElements(expected.get(), decoded.get(), false);
  }
}

// A message in every native syntax, through the one dispatch of the codecs:
// the numbers of a big-endian message travel big endian at every level and
// come back in host order, so an object read in one syntax can be written
// in any other (a relay re-encodes this way).
TEST(RoundTripTest, MessagesInEveryNativeSyntaxKeepHostOrderNumbers) {
  RecordedReports reports;
  auto build = [] {
    DICOMObject* object = new DICOMDataObject;
    object->Push(Element(0x0028, 0x0010, TypeUS, Hex("02 01")));
    object->Push(Sequence(0x0028, 0x3010));
    object->Push(Item({Element(0x0028, 0x3002, TypeUS, Hex("04 03 00 00 10 00"))}));
    object->Push(Element(0x7FE0, 0x0010, TypeOW, Hex("06 05 08 07")));
    return object;
  };
  const struct {
    const char* Syntax;
    const char* Rows;  // how (0028,0010) travels
  } rows[] = {
      {"1.2.840.10008.1.2", "28 00 10 00 02 00 00 00 02 01"},
      {"1.2.840.10008.1.2.1", "28 00 10 00 \"US\" 02 00 02 01"},
      {"1.2.840.10008.1.2.2", "00 28 00 10 \"US\" 00 02 01 02"},
      {"1.2.840.10008.1.2.1.99", nullptr},  // deflated: the explicit little endian bytes
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Syntax);
    const TransferSyntaxRow& syntax = *FindTransferSyntax(row.Syntax);
    TestCodec codec;
    CaptureBuffer out;
    std::unique_ptr<DICOMObject> input(build());
    ASSERT_EQ(codec.EncodeInSyntax(input.get(), out, syntax), 1);
    Bytes bytes = out.Take();
    if (row.Rows) {
      const Bytes expected = Hex(row.Rows);
      EXPECT_TRUE(std::search(bytes.begin(), bytes.end(), expected.begin(), expected.end()) == bytes.begin());
    }
    if (syntax.ByteOrder == BigEndian) {
      const Bytes nested = Hex("00 28 30 02 \"US\" 00 06 03 04 00 00 00 10");
      EXPECT_NE(std::search(bytes.begin(), bytes.end(), nested.begin(), nested.end()), bytes.end()) << "in the item";
      const Bytes pixels = Hex("05 06 07 08");
      EXPECT_NE(std::search(bytes.begin(), bytes.end(), pixels.begin(), pixels.end()), bytes.end()) << "OW words";
    }
    std::unique_ptr<MemoryBuffer> source(SourceOf(bytes));
    DICOMDataObject decoded;
    EXPECT_EQ(codec.ParseInSyntax(*source, &decoded, syntax), 1);
    std::unique_ptr<DICOMObject> expected(build());
    EXPECT_EQ(ExpectSameElements(expected.get(), &decoded, syntax.ExplicitVR != 0), 4u);
  }
  EXPECT_TRUE(reports.Reports.empty()) << reports.All();
}

// The file encoder and decoder: meta group explicit little endian, the data
// set in the syntax the meta group names, big-endian values swapped both ways.
TEST(RoundTripTest, DynamicInEveryFileSyntax) {
  RecordedReports reports;
  const struct {
    const char* uid;
    bool explicitVR;
    bool encapsulated;  // the syntax carries fragments, the native ones one value
  } syntaxes[] = {{"1.2.840.10008.1.2", false, false}, {"1.2.840.10008.1.2.1", true, false},
                  {"1.2.840.10008.1.2.2", true, false}, {"1.2.840.10008.1.2.4.70", true, true},
                  {"1.2.840.10008.1.2.1.99", true, false}};
  for (const auto& s : syntaxes) {
    SCOPED_TRACE(s.uid);
    auto build = [&] {
      DICOMObject* object = RichObject(s.encapsulated);
      object->Push(Element(0x0002, 0x0001, TypeOB, Hex("00 01")));
      object->Push(Text(0x0002, 0x0010, TypeUI, s.uid));
      return object;
    };
    TestCodec codec;
    CaptureBuffer out;
    std::unique_ptr<DICOMObject> input(build());
    ASSERT_EQ(codec.Dynamic_Encode(input.get(), out, ExplicitLittleEndianCode), 1);
    std::unique_ptr<MemoryBuffer> source(SourceOf(out.Take()));
    DICOMDataObject decoded;
    EXPECT_EQ(codec.Dynamic_Parse(*source, &decoded, ExplicitLittleEndianCode), 1);
    source.reset();
    std::unique_ptr<DICOMObject> expected(build());
    EXPECT_EQ(ExpectSameElements(expected.get(), &decoded, s.explicitVR),
              2 + (s.encapsulated ? RichObjectElements : NativeRichObjectElements));
  }
  EXPECT_TRUE(reports.Reports.empty()) << reports.All();
}

}  // namespace

}  // namespace dimsekit
