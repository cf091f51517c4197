// Decoders: element layouts, the order and length checks with and without
// an error handler, sequences, pixel data, the file decoder's syntax
// switches, and streams cut short.
#include <algorithm>
#include <memory>

#include "tests/coding/codec_fixture.h"

namespace dimsekit {

namespace {

// Picks one of the three decoders with a fixed syntax; the file decoder, which can switch syntax,
// goes through DynamicDecode instead.
enum Decoder { Implicit, ExplicitLittle, ExplicitBig };

int Decode(TestCodec& codec, Decoder decoder, const Bytes& bytes, DICOMObject* target) {
  // The source and its copy of the bytes are gone when this returns, yet the tests read values
  // from the target afterwards, so decoded values must not point into the source.
  std::unique_ptr<MemoryBuffer> source(SourceOf(bytes));
  int ok = 0;
  if (decoder == Implicit) ok = codec.ImplicitLittleEndian_Parse(*source, target);
  if (decoder == ExplicitLittle) ok = codec.ExplicitLittleEndian_Parse(*source, target);
  if (decoder == ExplicitBig) ok = codec.ExplicitBigEndian_Parse(*source, target);
  return ok;
}

// Lists tags and lengths by popping, which empties the object and deletes its elements. Call it
// last: pointers got from GetVR before are dangling afterwards.
std::string Tags(DICOMObject* object) {
  std::string tags;
  while (std::unique_ptr<VR> vr{object->Pop()}) {
    char text[40];
    std::snprintf(text, sizeof text, "(%04X,%04X)%u ", vr->Group, vr->Element, vr->Length);
    tags += text;
    if (vr->SequenceItems) tags += "[" + std::to_string(vr->SequenceItems->GetSize()) + " items] ";
  }
  return tags;
}

TEST(ImplicitParseTest, TwoElementsOfOneGroup) {
  TestCodec codec;
  DICOMDataObject object;
  ASSERT_EQ(Decode(codec, Implicit, Hex("10 00 10 00 04 00 00 00 \"DOE \" 10 00 20 00 02 00 00 00 \"12\""), &object), 1);
  VR* name = object.GetVR(0x0010, 0x0010);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(ValueOf(name), Hex("\"DOE \""));
  EXPECT_EQ(name->TypeCode, 0) << "no dictionary, no VR";
  // The stream carries no group length, yet (0010,0000) comes out first: the object supplies it.
  // Name must not be used after this line, since Tags deletes the element.
  EXPECT_EQ(Tags(&object), "(0010,0000)4 (0010,0010)4 (0010,0020)2 ");
}

TEST(ImplicitParseTest, LengthAboveTheGroupLengthIsReportedAndDecodingGoesOn) {
  TestCodec codec;
  RecordedReports reports;
  DICOMDataObject object;
  // The stream states a group length of 4, then an element of 6 bytes. That breaks the bound but
  // stays under 65536, so it is reported and decoding goes on even with a handler installed.
  Bytes stream = Hex("10 00 00 00 04 00 00 00 04 00 00 00 10 00 10 00 06 00 00 00 \"DOE^J \"");
  ASSERT_EQ(Decode(codec, Implicit, stream, &object), 1);
  EXPECT_TRUE(reports.Contains(
      "Implicit_Parse encountered an invalid element length during load of DCM file (in 00100010)\n"))
      << reports.All();
  EXPECT_TRUE(reports.Contains("Length = 6\n"));
  EXPECT_TRUE(reports.Contains("Group Length = 4\n"));
  EXPECT_TRUE(reports.Contains("Continuing parsing"));
  EXPECT_EQ(ValueOf(object.GetVR(0x0010, 0x0010)), Hex("\"DOE^J \""));
}

TEST(ImplicitParseTest, LengthAbove65535OverTheBoundStopsOnlyWithAHandler) {
  // 0x10000 is the first length above 65535, and the group length of 4 puts it over the bound as
  // well. The same stream fails with a handler and decodes without one.
  Bytes value(0x10000, 'A');
  Bytes stream = Hex("10 00 00 00 04 00 00 00 04 00 00 00 10 00 10 00 00 00 01 00") + value;
  {
    TestCodec codec;
    // Installed for this block only; its destructor puts the previous handler back before the
    // second half runs.
    RecordedReports reports;
    DICOMDataObject object;
    EXPECT_EQ(Decode(codec, Implicit, stream, &object), 0);
    EXPECT_FALSE(reports.Contains("Continuing parsing"));
  }
  {
    TestCodec codec;
    DICOMDataObject object;
    // With no handler set, reports are printed to standard output with the prefix "DICOM ERROR ",
    // so they are checked by capturing it.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Decode(codec, Implicit, stream, &object), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("DICOM ERROR Group Length = 4\n"), std::string::npos) << out;
    EXPECT_EQ(object.GetVR(0x0010, 0x0010)->Length, 0x10000u);
  }
}

TEST(ImplicitParseTest, OddLengthIsReportedAndReadWithItsPadByte) {
  TestCodec codec;
  RecordedReports reports;
  DICOMDataObject object;
  // Length 3 is followed by a zero byte that belongs to the value. If only three bytes were read,
  // that zero would be taken as the start of the next tag and (0010,0020) would be lost.
  ASSERT_EQ(Decode(codec, Implicit, Hex("10 00 10 00 03 00 00 00 \"ABC\" 00 10 00 20 00 02 00 00 00 \"12\""), &object), 1);
  EXPECT_TRUE(reports.Contains("Length = 3\n"));
  // The stream has no group length element, so no bound may be reported; 4294967295 is 0xFFFFFFFF,
  // every bit set.
  EXPECT_FALSE(reports.Contains("Group Length = 4294967295\n"));
  VR* name = object.GetVR(0x0010, 0x0010);
  EXPECT_EQ(name->Length, 4u);
  EXPECT_EQ(ValueOf(name), Hex("\"ABC\" 00"));
  EXPECT_NE(object.GetVR(0x0010, 0x0020), nullptr);
}

TEST(ImplicitParseTest, OddValueWithoutPadAtTheEndOfTheStreamTakesAZeroPad) {
  TestCodec codec;
  RecordedReports reports;
  DICOMDataObject object;
  // Here the stream ends right after the third byte. The missing pad is no failure: the value
  // still comes out with length 4 and a zero at its end.
  ASSERT_EQ(Decode(codec, Implicit, Hex("10 00 10 00 03 00 00 00 \"ABC\""), &object), 1);
  EXPECT_EQ(ValueOf(object.GetVR(0x0010, 0x0010)), Hex("\"ABC\" 00"));
}

// message is the full formatted text with its newline, since it is compared as a whole in both
// halves of the test.
struct OrderRow {
  const char* name;
  Decoder decoder;
  Bytes stream;
  const char* message;
};

TEST(ParseOrderTest, OrderErrorsNameThePreviousTagAndStopOnlyWithAHandler) {
  const OrderRow rows[] = {
      {"implicit element order", Implicit,
       Hex("08 00 30 00 02 00 00 00 \"12\" 08 00 20 00 02 00 00 00 \"34\""),
       "(Imp) Encountered an invalid element order during load of DCM file (in 00080030)\n"},
      {"implicit group order", Implicit,
       Hex("10 00 10 00 02 00 00 00 \"AB\" 08 00 20 00 02 00 00 00 \"34\""),
       "(Imp) Encountered an invalid group order during load of DCM file (after 00100010)\n"},
      {"explicit element order", ExplicitLittle,
       Hex("08 00 30 00 \"TM\" 02 00 \"12\" 08 00 20 00 \"DA\" 02 00 \"34\""),
       "(Exp) Encountered an invalid element order during load of DCM file (in 00080030)\n"},
      {"explicit group order", ExplicitLittle,
       Hex("10 00 10 00 \"PN\" 02 00 \"AB\" 08 00 20 00 \"DA\" 02 00 \"34\""),
       "(Exp) Encountered an invalid group order during load of DCM file (after 00100010)\n"},
  };
  for (const OrderRow& row : rows) {
    SCOPED_TRACE(row.name);
    {
      TestCodec codec;
      RecordedReports reports;
      DICOMDataObject object;
      EXPECT_EQ(Decode(codec, row.decoder, row.stream, &object), 0);
      EXPECT_TRUE(reports.Contains(row.message)) << reports.All();
    }
    {
      TestCodec codec;
      DICOMDataObject object;
      testing::internal::CaptureStdout();
      EXPECT_EQ(Decode(codec, row.decoder, row.stream, &object), 1);
      // Compares the whole output, so exactly one report may be printed for each stream.
      EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("DICOM ERROR ") + row.message);
      std::string tags = Tags(&object);
      // The first and last ")2 " differ only if two elements of length 2 were listed. Group length
      // elements print as ")4 " and so cannot stand in for one of them.
      EXPECT_NE(tags.find(")2 "), tags.rfind(")2 ")) << "both elements are kept: " << tags;
    }
  }
}

// (0008,1115) holding two items of (0008,1150) "1.2" 00, then (0010,0010).
const Bytes UndefinedSequence =
    Hex("08 00 15 11 FF FF FF FF"
        "FE FF 00 E0 FF FF FF FF 08 00 50 11 04 00 00 00 \"1.2\" 00 FE FF 0D E0 00 00 00 00"
        "FE FF 00 E0 FF FF FF FF 08 00 50 11 04 00 00 00 \"1.3\" 00 FE FF 0D E0 00 00 00 00"
        "FE FF DD E0 00 00 00 00"
        "10 00 10 00 02 00 00 00 \"AB\"");
// The length 0x28 is 40, two items of 20 bytes: an 8-byte item header, then 0x0C = 12 bytes of
// content, made of an 8-byte element header and a 4-byte value.
const Bytes DefinedSequence =
    Hex("08 00 15 11 28 00 00 00"
        "FE FF 00 E0 0C 00 00 00 08 00 50 11 04 00 00 00 \"1.2\" 00"
        "FE FF 00 E0 0C 00 00 00 08 00 50 11 04 00 00 00 \"1.3\" 00"
        "10 00 10 00 02 00 00 00 \"AB\"");

// Used for every way of coding the sequence, as the result must not differ. The ASSERT macros need
// a void function and leave only this helper, so the calling test runs on after a failure.
void ExpectTwoItemSequence(DICOMDataObject& object) {
  VR* sq = object.GetVR(0x0008, 0x1115);
  ASSERT_NE(sq, nullptr);
  // Once parsed, a sequence has length 0 whether the stream gave a length or left it undefined;
  // its content is in SequenceItems.
  EXPECT_EQ(sq->Length, 0u);
  ASSERT_NE(sq->SequenceItems, nullptr);
  ASSERT_EQ(sq->SequenceItems->GetSize(), 2u);
  EXPECT_EQ(ValueOf(sq->SequenceItems->Get(1)->GetVR(0x0008, 0x1150)), Hex("\"1.3\" 00"));
  EXPECT_NE(object.GetVR(0x0010, 0x0010), nullptr) << "elements after the sequence stay at the top";
}

TEST(SequenceParseTest, UndefinedLengthSequenceWithTwoItems) {
  TestCodec codec;
  DICOMDataObject object;
  ASSERT_EQ(Decode(codec, Implicit, UndefinedSequence, &object), 1);
  ExpectTwoItemSequence(object);
}

TEST(SequenceParseTest, DefinedLengthSequenceNeedsTheDictionaryInImplicitVR) {
  std::string path = std::string(::testing::TempDir()) + "/coding_sq_dict.txt";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("(0008,1115) VR=\"SQ\" Keyword=\"ReferencedSeriesSequence\"\n", f);
  // Closed before the path is given to the RTC, so that the buffered line has reached the file.
  std::fclose(f);
  {
    TestCodec codec;
    // Implicit VR carries no type letters, so a sequence of defined length looks like any other
    // value; only the dictionary entry says that this tag is SQ.
    codec.AttachDictionary(new RTC(1, path.c_str()), 1);
    DICOMDataObject object;
    ASSERT_EQ(Decode(codec, Implicit, DefinedSequence, &object), 1);
    ExpectTwoItemSequence(object);
  }
  {
    TestCodec codec;
    DICOMDataObject object;
    ASSERT_EQ(Decode(codec, Implicit, DefinedSequence, &object), 1);
    VR* raw = object.GetVR(0x0008, 0x1115);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->SequenceItems, nullptr);
    // 0x28 is the length from the stream, kept along with the undecoded item bytes.
    EXPECT_EQ(raw->Length, 0x28u) << "without a dictionary it stays raw bytes";
  }
}

TEST(SequenceParseTest, ExplicitDefinedLengthSQ) {
  TestCodec codec;
  DICOMDataObject object;
  // The length 0x30 is 48: a first item of 8 + 12 bytes with a defined length, and a second of 8 +
  // 12 + 8 with its own delimiter. Both forms must be accepted within one sequence.
  Bytes stream = Hex("08 00 15 11 \"SQ\" 00 00 30 00 00 00"
                     "FE FF 00 E0 0C 00 00 00 08 00 50 11 \"UI\" 04 00 \"1.2\" 00"
                     "FE FF 00 E0 FF FF FF FF 08 00 50 11 \"UI\" 04 00 \"1.3\" 00 FE FF 0D E0 00 00 00 00");
  stream = stream + Hex("10 00 10 00 \"PN\" 02 00 \"AB\"");
  ASSERT_EQ(Decode(codec, ExplicitLittle, stream, &object), 1);
  ExpectTwoItemSequence(object);
}

TEST(SequenceParseTest, ExplicitUNOfUndefinedLengthIsASequenceOfImplicitItems) {
  TestCodec codec;
  DICOMDataObject object;
  // The element inside the item has a 4-byte length and no type letters, while the one after the
  // sequence has letters again. The decoder must go to implicit VR for the items and come back to
  // explicit for (0010,0010).
  Bytes stream = Hex("09 00 01 10 \"UN\" 00 00 FF FF FF FF"
                     "FE FF 00 E0 FF FF FF FF 09 00 02 10 02 00 00 00 \"AB\" FE FF 0D E0 00 00 00 00"
                     "FE FF DD E0 00 00 00 00 10 00 10 00 \"PN\" 02 00 \"CD\"");
  ASSERT_EQ(Decode(codec, ExplicitLittle, stream, &object), 1);
  VR* un = object.GetVR(0x0009, 0x1001);
  ASSERT_NE(un, nullptr);
  ASSERT_NE(un->SequenceItems, nullptr);
  ASSERT_EQ(un->SequenceItems->GetSize(), 1u);
  EXPECT_EQ(ValueOf(un->SequenceItems->Get(0)->GetVR(0x0009, 0x1002)), Hex("\"AB\""));
  EXPECT_EQ(ValueOf(object.GetVR(0x0010, 0x0010)), Hex("\"CD\""));
}

TEST(SequenceParseTest, DefinedLengthElementOtherThanAnItemFails) {
  TestCodec codec;
  RecordedReports reports;
  DICOMDataObject object;
  // (FFFE,E010) stands where an item or the sequence delimiter is due. It has a plausible length
  // and two bytes of value, but must not be skipped as if it were an element.
  Bytes stream = Hex("08 00 15 11 FF FF FF FF FE FF 10 E0 02 00 00 00 \"AB\" FE FF DD E0 00 00 00 00");
  EXPECT_EQ(Decode(codec, Implicit, stream, &object), 0);
  EXPECT_TRUE(reports.Contains("Sequence parse error during load of DCM file (after fffee010)\n")) << reports.All();
}

struct LongFormParseRow {
  const char* letters;
  uint16_t typeCode;
};

// The LO element after the value shows that the header was read at its right size. Were the
// reserved bytes taken as a 16-bit length, the value would be empty and the next tag would start
// in the wrong place.
TEST(ExplicitParseTest, LongFormVRsReadReservedBytesAndA32BitLength) {
  const LongFormParseRow rows[] = {{"OB", TypeOB}, {"OD", TypeOD}, {"OF", TypeOF}, {"OL", TypeOL},
                                   {"OV", TypeOV}, {"OW", TypeOW}, {"SV", TypeSV}, {"UC", TypeUC},
                                   {"UN", TypeUN}, {"UR", TypeUR}, {"UT", TypeUT}, {"UV", TypeUV}};
  for (const LongFormParseRow& row : rows) {
    SCOPED_TRACE(row.letters);
    // The quotes make Hex take the letters as text and not as hexadecimal digits.
    std::string letters = std::string("\"") + row.letters + "\"";
    for (Decoder decoder : {ExplicitLittle, ExplicitBig}) {
      TestCodec codec;
      DICOMDataObject object;
      Bytes stream = decoder == ExplicitLittle
                         ? Hex("11 00 10 00" + letters + "00 00 04 00 00 00 01 02 03 04 11 00 20 00 \"LO\" 02 00 \"AB\"")
                         : Hex("00 11 00 10" + letters + "00 00 00 00 00 04 01 02 03 04 00 11 00 20 \"LO\" 00 02 \"AB\"");
      ASSERT_EQ(Decode(codec, decoder, stream, &object), 1);
      VR* vr = object.GetVR(0x0011, 0x0010);
      ASSERT_NE(vr, nullptr);
      EXPECT_EQ(vr->TypeCode, row.typeCode);
      // These decoders do not swap values, even for numeric types in big endian; the file decoder
      // tested further down does.
      EXPECT_EQ(ValueOf(vr), Hex("01 02 03 04")) << "values keep the stream's order";
      EXPECT_EQ(ValueOf(object.GetVR(0x0011, 0x0020)), Hex("\"AB\""));
    }
  }
}

TEST(ExplicitParseTest, CommandGroupInABigEndianStreamIsImplicitLittleEndian) {
  TestCodec codec;
  DICOMDataObject object;
  // The first tag is (0000,0100) in little endian with a 4-byte length and no letters. Read as big
  // endian it would be (0000,0001), and 02 00 would stand in place of the type.
  Bytes stream = Hex("00 00 00 01 02 00 00 00 30 00 00 00 00 09 02 00 00 00 00 00");
  ASSERT_EQ(Decode(codec, ExplicitBig, stream, &object), 1);
  EXPECT_EQ(ValueOf(object.GetVR(0x0000, 0x0100)), Hex("30 00"));
  EXPECT_NE(object.GetVR(0x0000, 0x0900), nullptr);
}

TEST(EncapsulatedParseTest, EmptyOffsetTableAndAnOddFragment) {
  TestCodec codec;
  RecordedReports reports;
  DICOMDataObject object;
  // The last fragment has 5 bytes and no pad: the sequence delimiter follows at once. The decoder
  // must add the zero itself without swallowing the FE that starts the next tag.
  Bytes stream = Hex("E0 7F 10 00 \"OB\" 00 00 FF FF FF FF FE FF 00 E0 00 00 00 00"
                     "FE FF 00 E0 04 00 00 00 01 02 03 04 FE FF 00 E0 05 00 00 00 0A 0B 0C 0D 0E"
                     "FE FF DD E0 00 00 00 00");
  ASSERT_EQ(Decode(codec, ExplicitLittle, stream, &object), 1);
  VR* pixels = object.GetVR(0x7FE0, 0x0010);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(pixels->Length, 0u);
  ASSERT_NE(pixels->SequenceItems, nullptr);
  ASSERT_EQ(pixels->SequenceItems->GetSize(), 3u);
  // Each item holds a single (FFFE,E000) element with the bytes. The offset table is item 0 even
  // when empty, so the fragments start at index 1.
  EXPECT_EQ(ValueOf(pixels->SequenceItems->Get(0)->GetVR(0xFFFE, 0xE000)), Bytes());
  EXPECT_EQ(ValueOf(pixels->SequenceItems->Get(2)->GetVR(0xFFFE, 0xE000)), Hex("0A 0B 0C 0D 0E 00"));
  EXPECT_TRUE(reports.Contains("Odd VR length: 00000005; attempted to fix\n"));
  EXPECT_TRUE(reports.Contains("In image data: fffee000\n"));
}

TEST(EncapsulatedParseTest, MissingSequenceDelimiterFails) {
  TestCodec codec;
  RecordedReports reports;
  DICOMDataObject object;
  // Both items are whole and the stream just stops after them. Without the delimiter (FFFE,E0DD)
  // the decoder must still fail, although nothing was cut inside a fragment.
  Bytes stream = Hex("E0 7F 10 00 FF FF FF FF FE FF 00 E0 00 00 00 00 FE FF 00 E0 02 00 00 00 01 02");
  EXPECT_EQ(Decode(codec, Implicit, stream, &object), 0);
  EXPECT_TRUE(reports.Contains("Mis-encoded pixel data during load of DCM file\n"));
}

// A stream cut anywhere but between two top-level elements fails cleanly:
// nothing is read past the end, nothing of a declared size is allocated.
TEST(TruncatedStreamTest, CutInsideAnElementFails) {
  struct Piece {
    Bytes bytes;
  };
  const Bytes pieces[] = {
      Hex("08 00 16 00 \"UI\" 04 00 \"1.2\" 00"),
      Hex("08 00 15 11 \"SQ\" 00 00 FF FF FF FF FE FF 00 E0 FF FF FF FF 08 00 50 11 \"UI\" 04 00 \"1.2\" 00"
          "FE FF 0D E0 00 00 00 00 FE FF DD E0 00 00 00 00"),
      Hex("08 00 20 11 \"SQ\" 00 00 14 00 00 00 FE FF 00 E0 0C 00 00 00 08 00 50 11 \"UI\" 04 00 \"1.4\" 00"),
      Hex("10 00 10 00 \"PN\" 04 00 \"AB^C\""),
      Hex("7F E0 10 00 \"OB\" 00 00 FF FF FF FF"),
  };
  Bytes stream;
  // Starts with 0 because an empty stream decodes successfully, to an empty object.
  std::vector<size_t> boundaries = {0};
  for (const Bytes& piece : pieces) {
    stream = stream + piece;
    boundaries.push_back(stream.size());
  }
  // Big endian group 7FE0 as written above is not pixel data in little endian;
  // use a real pixel data element in little endian instead.
  stream.resize(boundaries[4]);
  boundaries.pop_back();
  Bytes pixels = Hex("E0 7F 10 00 \"OB\" 00 00 FF FF FF FF FE FF 00 E0 00 00 00 00 FE FF 00 E0 02 00 00 00 01 02"
                     "FE FF DD E0 00 00 00 00");
  stream = stream + pixels;
  // The boundaries are now 0, 12, 60, 92, 104 and 142; a cut at any other place must make decoding
  // fail.
  boundaries.push_back(stream.size());
  // Kept alive over the whole loop so that the reports of the failing cuts are recorded and not
  // printed; their texts are not checked.
  RecordedReports reports;
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    // A new codec and object for each cut, so nothing left by a failed decode can affect the next.
    TestCodec codec;
    DICOMDataObject object;
    bool atBoundary = std::find(boundaries.begin(), boundaries.end(), cut) != boundaries.end();
    EXPECT_EQ(Decode(codec, ExplicitLittle, Bytes(stream.begin(), stream.begin() + cut), &object),
              atBoundary ? 1 : 0)
        << "cut at " << cut;
  }
}

TEST(TruncatedStreamTest, DeclaredLengthBeyondTheStreamFailsWithoutAllocatingIt) {
  TestCodec codec;
  DICOMDataObject object;
  // The length is 0x7FFFFFF0 with two bytes present. The explicit stream below declares
  // 0xF0000000, which would be negative as a signed 32-bit number. Both are even, so the odd
  // length handling plays no part.
  EXPECT_EQ(Decode(codec, Implicit, Hex("10 00 10 00 F0 FF FF 7F \"AB\""), &object), 0);
  DICOMDataObject explicitObject;
  EXPECT_EQ(Decode(codec, ExplicitLittle, Hex("10 00 10 00 \"OB\" 00 00 00 00 00 F0 01 02"), &explicitObject), 0);
}

// The file decoder, fed from memory.
int DynamicDecode(TestCodec& codec, const Bytes& bytes, DICOMObject* target, int code = ExplicitLittleEndianCode) {
  std::unique_ptr<MemoryBuffer> source(SourceOf(bytes));
  int ok = codec.Dynamic_Parse(*source, target, code);
  return ok;
}

// Builds a meta group in explicit little endian whatever syntax it names. An odd UID gets a zero
// pad: 19 characters are written as 20, length bytes 14 00. The high length byte is fixed at 0, so
// the padded UID must stay under 256 bytes.
Bytes MetaGroupNaming(const std::string& uid) {
  std::string padded = uid;
  if (padded.size() & 1) padded += '\0';
  Bytes length = {static_cast<uint8_t>(padded.size()), 0};
  return Hex("02 00 01 00 \"OB\" 00 00 02 00 00 00 00 01 02 00 10 00 \"UI\"") + length +
         Bytes(padded.begin(), padded.end());
}

TEST(DynamicParseTest, BigEndianMetaGroupSwitchesAndValuesComeOutInHostOrder) {
  TestCodec codec;
  DICOMDataObject object;
  // The meta group is little endian and everything after it big endian, so the decoder has to
  // change byte order, and not just the syntax, at the first element past group 0002.
  Bytes stream = MetaGroupNaming("1.2.840.10008.1.2.2") +
                 Hex("00 08 00 60 \"CS\" 00 02 \"CT\""
                     "00 08 11 40 \"SQ\" 00 00 FF FF FF FF FF FE E0 00 FF FF FF FF 00 28 00 11 \"US\" 00 02 00 20"
                     "FF FE E0 0D 00 00 00 00 FF FE E0 DD 00 00 00 00"
                     "00 28 00 10 \"US\" 00 02 00 40 00 28 00 30 \"DS\" 00 02 \"1 \"");
  ASSERT_EQ(DynamicDecode(codec, stream, &object), 1);
  EXPECT_EQ(ValueOf(object.GetVR(0x0008, 0x0060)), Hex("\"CT\""));
  // The stream holds 00 40; getting 64 shows that the value itself was swapped and not only the
  // tag and length.
  EXPECT_EQ(object.GetUInt16(0x0028, 0x0010), 64);
  VR* sequence = object.GetVR(0x0008, 0x1140);
  ASSERT_NE(sequence, nullptr);
  ASSERT_NE(sequence->SequenceItems, nullptr);
  EXPECT_EQ(sequence->SequenceItems->Get(0)->GetUInt16(0x0028, 0x0011), 32) << "items are in host order too";
  EXPECT_EQ(codec.SwapValues, 0) << "the file decoder leaves the flag as it found it";
  EXPECT_EQ(ValueOf(object.GetVR(0x0002, 0x0010)), Hex("\"1.2.840.10008.1.2.2\" 00"));
}

TEST(DynamicParseTest, DetectionOverridesAMetaGroupNamingExplicit) {
  TestCodec codec;
  DICOMDataObject object;
  // After the tag (0008,0060) come 02 00 00 00, where explicit VR would have two letters. The
  // decoder has to go by that and read implicit VR, against the UID just given.
  Bytes stream = MetaGroupNaming("1.2.840.10008.1.2.1") + Hex("08 00 60 00 02 00 00 00 \"CT\" 10 00 10 00 02 00 00 00 \"AB\"");
  ASSERT_EQ(DynamicDecode(codec, stream, &object), 1);
  EXPECT_EQ(ValueOf(object.GetVR(0x0008, 0x0060)), Hex("\"CT\""));
  EXPECT_EQ(ValueOf(object.GetVR(0x0010, 0x0010)), Hex("\"AB\""));
}

TEST(DynamicParseTest, ImplicitStartWithAnUndefinedLengthIsDetectedAsImplicit) {
  TestCodec codec;
  DICOMDataObject object;
  // FF FF takes the place of the type letters and must not be mistaken for them. The sequence is
  // closed at once, so the element after it shows that decoding went on in step.
  Bytes stream = Hex("08 00 15 11 FF FF FF FF FE FF DD E0 00 00 00 00 10 00 10 00 02 00 00 00 \"AB\"");
  ASSERT_EQ(DynamicDecode(codec, stream, &object, ImplicitLittleEndianCode), 1);
  EXPECT_EQ(ValueOf(object.GetVR(0x0010, 0x0010)), Hex("\"AB\""));
}

TEST(DynamicParseTest, TransferSyntaxWithATrailingSpaceIsFound) {
  TestCodec codec;
  DICOMDataObject object;
  // With the space the UID has 20 characters, already even, so MetaGroupNaming adds no zero and
  // the decoder meets the space as the only padding.
  Bytes stream = MetaGroupNaming("1.2.840.10008.1.2.1 ") + Hex("08 00 60 00 \"CS\" 02 00 \"CT\"");
  ASSERT_EQ(DynamicDecode(codec, stream, &object), 1);
  EXPECT_EQ(ValueOf(object.GetVR(0x0008, 0x0060)), Hex("\"CT\""));
}

TEST(DynamicParseTest, UnknownTransferSyntaxFails) {
  TestCodec codec;
  RecordedReports reports;
  DICOMDataObject object;
  // The elements after the meta group are well-formed explicit VR, so the failure comes from the
  // UID alone: looking at the data must not make up for a syntax that is not known.
  Bytes stream = MetaGroupNaming("1.2.3.4") + Hex("08 00 60 00 \"CS\" 02 00 \"CT\"");
  EXPECT_EQ(DynamicDecode(codec, stream, &object), 0);
  EXPECT_TRUE(reports.Contains("Unknown transfer syntax in 00080000\n")) << reports.All();
}

TEST(DynamicParseTest, OrderErrorsAndLengthsUseTheDynamicMessages) {
  TestCodec codec;
  RecordedReports reports;
  DICOMDataObject object;
  // Two faults in one stream: the element order goes back from 0030 to 0020, and the second
  // element has the odd length 3. With a handler the order error ends decoding; without one, both
  // are passed over.
  Bytes stream = Hex("08 00 30 00 \"TM\" 02 00 \"12\" 08 00 20 00 \"DA\" 03 00 \"345\" 00");
  EXPECT_EQ(DynamicDecode(codec, stream, &object), 0);
  EXPECT_TRUE(reports.Contains("(Dyn) Encountered an invalid element order during load of DCM file (in 00080030)\n"));
  DICOMDataObject lenient;
  testing::internal::CaptureStdout();
  {
    // Takes away the handler that reports installed, so messages go to the captured output. From
    // here on reports records nothing; its destructor still restores the handler that was set
    // before it.
    SetErrorHandler(nullptr);
    TestCodec quiet;
    EXPECT_EQ(DynamicDecode(quiet, stream, &lenient), 1);
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Dynamic_Parse encountered an invalid element length during load of DCM file (in 00080020)"),
            std::string::npos)
      << out;
}

TEST(ParseRawVRIntoDCMTest, DecodesInTheSyntaxOfTheContextAndRecordsIt) {
  TestCodec codec;
  // Two contexts with different syntaxes, so the result shows that the ID passed in chose the
  // decoder: the stream below makes sense only in big endian.
  codec.Accepted = {{1, "1.2.840.10008.1.2"}, {3, "1.2.840.10008.1.2.2"}};
  DICOMDataObject object;
  std::unique_ptr<MemoryBuffer> source(SourceOf(Hex("00 28 00 10 \"US\" 00 02 00 40")));
  ASSERT_EQ(codec.ParseRawVRIntoDCM(3, *source, &object), 1);
  // Released before the checks, as the decoded values must stand on their own.
  source.reset();
  // The stream holds 00 40 and the value is 40 00 on a little endian host, unlike
  // ExplicitBigEndian_Parse called directly, which leaves values in stream order.
  EXPECT_EQ(ValueOf(object.GetVR(0x0028, 0x0010)), Hex("40 00")) << "numbers in host order, as from a file";
  EXPECT_EQ(ValueOf(object.GetVR(0x0002, 0x0010)), Hex("\"1.2.840.10008.1.2.2\""));
}

TEST(ParseRawVRIntoDCMTest, AnExistingTransferSyntaxElementIsRewritten) {
  TestCodec codec;
  codec.Accepted = {{1, "1.2.840.10008.1.2"}};
  DICOMDataObject object;
  // The old UID has 22 characters and the new one 17 plus a pad, so the rewrite must change the
  // length of the element as well as its text.
  object.Push(Text(0x0002, 0x0010, TypeUI, "1.2.840.10008.1.2.4.50"));
  std::unique_ptr<MemoryBuffer> source(SourceOf(Hex("10 00 10 00 02 00 00 00 \"AB\"")));
  ASSERT_EQ(codec.ParseRawVRIntoDCM(1, *source, &object), 1);
  source.reset();
  EXPECT_EQ(ValueOf(object.GetVR(0x0002, 0x0010)), Hex("\"1.2.840.10008.1.2\" 00"));
  // The first Pop gives the group length (0002,0000). It must count 8 bytes of header and 18 of
  // padded UID, 26 in all; the old UID would have given 30.
  std::unique_ptr<VR> groupLength(object.Pop());
  ASSERT_NE(groupLength, nullptr);
  EXPECT_EQ(groupLength->GetUInt32(), 26u) << "the group length follows the rewritten value";
  object.Reset();
}

TEST(ParseRawVRIntoDCMTest, UnknownContextIsReportedAndTheTargetUntouched) {
  TestCodec codec;
  RecordedReports reports;
  DICOMDataObject object;
  std::unique_ptr<MemoryBuffer> source(SourceOf(Hex("10 00 10 00 02 00 00 00 \"AB\"")));
  // Accepted is empty, so the lookup of ID 5 returns 0 and nothing may be decoded.
  EXPECT_EQ(codec.ParseRawVRIntoDCM(5, *source, &object), 0);
  source.reset();
  EXPECT_TRUE(reports.Contains("no UID associated with PCID 5 during load of DCM file in ParseRawVRIntoDCM\n"));
  // A null first Pop shows that not even the transfer syntax element was added before the lookup
  // failed.
  EXPECT_EQ(object.Pop(), nullptr);
}

}  // namespace

}  // namespace dimsekit
