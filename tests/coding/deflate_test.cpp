// Deflated explicit VR little endian: a message is the explicit little
// endian data set deflated (raw, RFC 1951) and padded to even length; a
// file keeps its meta group plain and deflates the data set after it. The
// streams are checked by inflating them with zlib here, independently of
// the reader, then read back; damaged and cut streams fail with a report.
#include <zlib.h>

#include <memory>

#include "tests/coding/codec_fixture.h"
#include "tests/support/process.h"
#include <dimsekit/coding/deflate.h>
#include <dimsekit/coding/transfer_syntax.h>

namespace dimsekit {

namespace {

const char DeflatedUID[] = "1.2.840.10008.1.2.1.99";

const TransferSyntaxRow& Deflated() { return *FindTransferSyntax(DeflatedUID); }
const TransferSyntaxRow& ExplicitLittle() { return *FindTransferSyntax("1.2.840.10008.1.2.1"); }

// A raw inflate of bytes done here with zlib: the inflated bytes and the
// number of input bytes the stream took; ended is false when it did not end.
Bytes Inflate(const Bytes& bytes, size_t& used, bool& ended) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  Bytes out(1 << 16);
  Bytes all;
  z.next_in = const_cast<uint8_t*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  int result;
  do {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    result = inflate(&z, Z_NO_FLUSH);
    all.insert(all.end(), out.data(), out.data() + (out.size() - z.avail_out));
  } while (result == Z_OK && (z.avail_in || z.avail_out == 0));
  ended = result == Z_STREAM_END;
  used = bytes.size() - z.avail_in;
  inflateEnd(&z);
  return all;
}

Bytes Encode(DICOMObject* object, const TransferSyntaxRow& syntax) {
  TestCodec codec;
  CaptureBuffer out;
  EXPECT_EQ(codec.EncodeInSyntax(object, out, syntax), 1);
  return out.Take();
}

DICOMObject* SmallObject() {
  DICOMObject* object = new DICOMDataObject;
  object->Push(Text(0x0008, 0x0016, TypeUI, "1.2.840.10008.5.1.4.1.1.7"));
  object->Push(Text(0x0010, 0x0010, TypePN, "DOE^JANE"));
  object->Push(Element(0x0028, 0x0010, TypeUS, Hex("00 02")));
  object->Push(Element(0x7FE0, 0x0010, TypeOW, Bytes(4000, 0x5A)));
  return object;
}

TEST(Deflate, MessageIsTheExplicitLittleEndianDataSetDeflatedAndPaddedToEvenLength) {
  // Objects of both parities of deflated length, so the pad is seen.
  int padded = 0;
  for (int extra = 0; extra < 8; ++extra) {
    SCOPED_TRACE(extra);
    auto build = [&] {
      DICOMObject* object = SmallObject();
      object->Push(Text(0x0010, 0x0020, TypeLO, std::string(2 * extra + 2, static_cast<char>('A' + extra))));
      return object;
    };
    std::unique_ptr<DICOMObject> first(build()), second(build());
    Bytes plain = Encode(first.get(), ExplicitLittle());
    Bytes deflated = Encode(second.get(), Deflated());
    EXPECT_EQ(deflated.size() % 2, 0u);
    EXPECT_LT(deflated.size(), plain.size() / 4) << "4000 equal bytes deflate well";
    size_t used = 0;
    bool ended = false;
    EXPECT_EQ(Inflate(deflated, used, ended), plain);
    EXPECT_TRUE(ended);
    ASSERT_GE(deflated.size(), used);
    ASSERT_LE(deflated.size() - used, 1u);
    if (deflated.size() > used) {
      EXPECT_EQ(deflated.back(), 0) << "the pad byte";
      ++padded;
    }
  }
  EXPECT_GT(padded, 0);
  EXPECT_LT(padded, 8);
}

TEST(Deflate, MessageDecodesToTheSameElementsAndIgnoresWhatFollowsTheStream) {
  RecordedReports reports;
  for (const char* tail : {"", "00", "00 01 02 03 FF"}) {
    SCOPED_TRACE(tail);
    std::unique_ptr<DICOMObject> input(RichObject(false));
    Bytes deflated = Encode(input.get(), Deflated()) + Hex(tail);
    TestCodec codec;
    std::unique_ptr<MemoryBuffer> source(SourceOf(deflated));
    DICOMDataObject decoded;
    EXPECT_EQ(codec.ParseInSyntax(*source, &decoded, Deflated()), 1);
    EXPECT_EQ(source->PendingIn, 0u);
    std::unique_ptr<DICOMObject> expected(RichObject(false));
    EXPECT_EQ(ExpectSameElements(expected.get(), &decoded, true), NativeRichObjectElements);
  }
  EXPECT_TRUE(reports.Reports.empty()) << reports.All();
}

TEST(Deflate, CutOrDamagedStreamsFailWithAReport) {
  std::unique_ptr<DICOMObject> input(SmallObject());
  Bytes deflated = Encode(input.get(), Deflated());
  size_t used = 0;
  bool ended = false;
  Inflate(deflated, used, ended);
  ASSERT_TRUE(ended);
  struct Case {
    std::string Name;
    Bytes Stream;
    const char* Report;
  };
  std::vector<Case> cases;
  for (size_t cut = 0; cut < used; ++cut)
    cases.push_back({"cut at " + std::to_string(cut), Bytes(deflated.begin(), deflated.begin() + cut),
                     "Deflated data set ends before its deflate stream\n"});
  // The plain explicit stream is no deflate stream: its first byte opens a
  // stored block whose length check fails.
  std::unique_ptr<DICOMObject> plain(SmallObject());
  cases.push_back(
      {"not deflated", Encode(plain.get(), ExplicitLittle()), "Damaged deflate stream in the deflated data set\n"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RecordedReports reports;
    TestCodec codec;
    std::unique_ptr<MemoryBuffer> source(SourceOf(c.Stream));
    DICOMDataObject decoded;
    EXPECT_EQ(codec.ParseInSyntax(*source, &decoded, Deflated()), 0);
    EXPECT_EQ(source->PendingIn, 0u);
    ASSERT_FALSE(reports.Reports.empty());
    EXPECT_EQ(reports.Reports[0].Text, c.Report);
    EXPECT_EQ(reports.Reports[0].Level, ErrorEncoding);
  }
}

// A message's data set inflates no further than the codec's InflateLimit
// (an association sets its data set limit there): the small object's 4 KB
// decodes under a limit above its size and fails, with the report, under
// one below it, having inflated no more than the limit and a block.
TEST(Deflate, AMessageInflatesNoFurtherThanItsLimit) {
  std::unique_ptr<DICOMObject> input(SmallObject());
  const Bytes deflated = Encode(input.get(), Deflated());
  {
    TestCodec codec;
    codec.InflateLimit = 8192;
    std::unique_ptr<MemoryBuffer> source(SourceOf(deflated));
    DICOMDataObject decoded;
    EXPECT_EQ(codec.ParseInSyntax(*source, &decoded, Deflated()), 1);
  }
  RecordedReports reports;
  TestCodec codec;
  codec.InflateLimit = 1024;
  std::unique_ptr<MemoryBuffer> source(SourceOf(deflated));
  DICOMDataObject decoded;
  EXPECT_EQ(codec.ParseInSyntax(*source, &decoded, Deflated()), 0);
  ASSERT_FALSE(reports.Reports.empty());
  EXPECT_EQ(reports.Reports[0].Text, "Deflated data set inflates past the data set limit\n");

  std::unique_ptr<MemoryBuffer> again(SourceOf(deflated));
  MemoryBuffer inflated(nullptr, 0, 0, LittleEndian);
  EXPECT_EQ(InflateDataSet(*again, inflated, 1024), 0);
  EXPECT_LE(inflated.PendingIn, 1024u + (1u << 20));  // one inflated block at most past the limit
}

// A file: preamble, "DICM", the meta group explicit little endian and
// plain, then the deflated data set.
TEST(Deflate, FileKeepsItsMetaGroupPlainAndLoadsBack) {
  std::string dir = MakeTempDir("dimsekit_deflate");
  std::string path = dir + "/deflated.dcm";
  auto build = [] {
    DICOMObject* object = SmallObject();
    object->Push(Text(0x0008, 0x0018, TypeUI, "1.2.3.4"));
    object->Push(Text(0x0002, 0x0010, TypeUI, DeflatedUID));
    return object;
  };
  TestCodec codec;
  std::unique_ptr<DICOMObject> object(build());
  ASSERT_TRUE(codec.SaveDICOMFile(path.c_str(), Part10Format, object.get()));
  std::string file = ReadFile(path);
  Bytes bytes(file.begin(), file.end());
  EXPECT_EQ(bytes.size() % 2, 0u);
  ASSERT_GT(bytes.size(), 144u);
  EXPECT_EQ(Bytes(bytes.begin() + 128, bytes.begin() + 140), Hex("\"DICM\" 02 00 00 00 \"UL\" 04 00"));
  const uint32_t metaLength = bytes[140] | bytes[141] << 8 | bytes[142] << 16 | static_cast<uint32_t>(bytes[143]) << 24;
  const size_t dataSet = 144 + metaLength;
  std::string meta(bytes.begin() + 144, bytes.begin() + dataSet);
  EXPECT_NE(meta.find(std::string("\x02\x00\x10\x00UI\x16\x00", 8) + DeflatedUID), std::string::npos);

  size_t used = 0;
  bool ended = false;
  Bytes inflated = Inflate(Bytes(bytes.begin() + dataSet, bytes.end()), used, ended);
  EXPECT_TRUE(ended);
  std::unique_ptr<DICOMObject> expectedSet(build());
  expectedSet->DeleteVR(expectedSet->GetVR(0x0002, 0x0010));
  EXPECT_EQ(inflated, Encode(expectedSet.get(), ExplicitLittle()));

  std::unique_ptr<DICOMDataObject> loaded(codec.LoadDICOMFile(path.c_str()));
  ASSERT_NE(loaded, nullptr);
  std::unique_ptr<DICOMObject> expected(build());
  DICOMDataObject withoutMeta;
  while (std::unique_ptr<VR> vr{loaded->Pop()})
    if (vr->Group != 0x0002 || vr->Element == 0x0010) withoutMeta.Push(vr.release());
  EXPECT_EQ(ExpectSameElements(expected.get(), &withoutMeta, true), 6u);
}

// The data set starts where the meta group ends: told by (0002,0000), or
// without one by the first two bytes that are not group 0002.
TEST(Deflate, FileWithoutMetaGroupLengthIsInflatedWhereGroup0002Ends) {
  std::unique_ptr<DICOMObject> dataSet(SmallObject());
  Bytes deflated = Encode(dataSet.get(), Deflated());
  const Bytes syntax = Hex("02 00 10 00 \"UI\" 16 00 \"1.2.840.10008.1.2.1.99\"");
  const Bytes version = Hex("02 00 01 00 \"OB\" 00 00 02 00 00 00 00 01");
  std::string dir = MakeTempDir("dimsekit_deflate");
  for (bool withLength : {true, false}) {
    SCOPED_TRACE(withLength);
    Bytes meta = version + syntax;
    Bytes lengthElement = Hex("02 00 00 00 \"UL\" 04 00") + Bytes{static_cast<uint8_t>(meta.size()), 0, 0, 0};
    Bytes file = Bytes(128, 0) + Hex("\"DICM\"") + (withLength ? lengthElement : Bytes()) + meta + deflated;
    std::string path = dir + "/file.dcm";
    ASSERT_TRUE(WriteFile(path, std::string(file.begin(), file.end())));
    RecordedReports reports;
    TestCodec codec;
    std::unique_ptr<DICOMDataObject> loaded(codec.LoadDICOMFile(path.c_str()));
    ASSERT_NE(loaded, nullptr) << reports.All();
    EXPECT_EQ(loaded->GetUInt16(0x0028, 0x0010), 0x0200);
    EXPECT_EQ(ValueOf(loaded->GetVR(0x0010, 0x0010)), Hex("\"DOE^JANE\""));
    EXPECT_EQ(ValueOf(loaded->GetVR(0x7FE0, 0x0010)), Bytes(4000, 0x5A));
    EXPECT_TRUE(reports.Reports.empty()) << reports.All();
  }
}

}  // namespace

}  // namespace dimsekit
