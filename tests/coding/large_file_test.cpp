// Files of a mebibyte and more are loaded through a mapping of the whole
// file instead of chunk reads: the loaded elements must be what the smaller
// files give, in every format, and a file cut inside a value fails the same.
#include <gtest/gtest.h>

#include <string>

#include "tests/coding/codec_fixture.h"
#include "tests/support/process.h"

namespace {

const uint32_t BigValueBytes = 3u << 19;  // 1.5 MiB: the file passes the mapping threshold

VR* BigValue() {
  VR* vr = new VR(0x0019, 0x1010, BigValueBytes, 1);
  uint8_t* bytes = static_cast<uint8_t*>(vr->Data);
  for (uint32_t i = 0; i < BigValueBytes; ++i) bytes[i] = static_cast<uint8_t>(i * 7u + (i >> 11));
  vr->TypeCode = TypeOB;
  return vr;
}

DICOMObject* BigObject() {
  DICOMObject* object = RichObject();
  object->Push(BigValue());
  return object;
}

DICOMDataObject* DataSetOf(DICOMObject* loaded) {
  DICOMDataObject* rest = new DICOMDataObject;
  while (VR* vr = loaded->Pop()) {
    if (vr->Group == 0x0002 || !rest->Push(vr)) delete vr;
  }
  return rest;
}

TEST(LargeFileTest, MappedLoadGivesTheElementsOfEveryFormat) {
  const std::string dir = MakeTempDir("dimsekit_large_file");
  TestCodec codec;
  const struct {
    const char* name;
    int format;
    const char* syntax;
  } rows[] = {
      {"raw implicit", RawImplicitFormat, nullptr},
      {"part 10 implicit", Part10Format, "1.2.840.10008.1.2"},
      {"explicit little", Part10Format, "1.2.840.10008.1.2.1"},
      {"explicit big", Part10Format, "1.2.840.10008.1.2.2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RecordedReports reports;
    DICOMObject* input = BigObject();
    if (row.syntax) input->Push(Text(0x0002, 0x0010, TypeUI, row.syntax));
    const std::string path = dir + "/large.dcm";
    ASSERT_TRUE(codec.SaveDICOMFile(path.c_str(), row.format, input));
    delete input;
    ASSERT_GT(ReadFile(path).size(), size_t(1) << 20);
    DICOMDataObject* loaded = codec.LoadDICOMFile(path.c_str());
    ASSERT_NE(loaded, nullptr);
    DICOMDataObject* dataSet = DataSetOf(loaded);
    delete loaded;
    DICOMObject* expected = BigObject();
    EXPECT_EQ(ExpectSameElements(expected, dataSet, row.syntax && std::string(row.syntax) != "1.2.840.10008.1.2"), 52u);
    delete expected;
    delete dataSet;
    EXPECT_TRUE(reports.Reports.empty()) << reports.All();
  }
}

TEST(LargeFileTest, LargeFileCutInsideAValueFailsToLoad) {
  const std::string dir = MakeTempDir("dimsekit_large_cut");
  TestCodec codec;
  DICOMObject* input = BigObject();
  input->Push(Text(0x0002, 0x0010, TypeUI, "1.2.840.10008.1.2.1"));
  const std::string path = dir + "/large.dcm";
  ASSERT_TRUE(codec.SaveDICOMFile(path.c_str(), Part10Format, input));
  delete input;
  std::string content = ReadFile(path);
  ASSERT_TRUE(WriteFile(path, content.substr(0, content.size() / 2)));
  RecordedReports reports;
  EXPECT_EQ(codec.LoadDICOMFile(path.c_str()), nullptr);
}

}  // namespace
