// decode(encode(x)) == x in every syntax, element by element: every value
// representation, sequences nested three levels deep, empty items, and
// encapsulated pixel data; with an error handler installed and without.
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
    CaptureBuffer out;
    std::unique_ptr<DICOMObject> input(build());
    ASSERT_EQ(codec.Dynamic_Encode(input.get(), out, ExplicitLittleEndianCode), 1);
    std::unique_ptr<MemoryBuffer> source(SourceOf(out.Take()));
    DICOMDataObject decoded;
    EXPECT_EQ(codec.Dynamic_Parse(*source, &decoded, ExplicitLittleEndianCode), 1);
    source.reset();
    std::unique_ptr<DICOMObject> expected(build());
    EXPECT_EQ(ExpectSameElements(expected.get(), &decoded, s.explicitVR), 53u);
  }
  EXPECT_TRUE(reports.Reports.empty()) << reports.All();
}

}  // namespace

}  // namespace dimsekit
