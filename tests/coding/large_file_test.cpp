// Files of a mebibyte and more are read into blocks taken from the system
// rather than the heap: the loaded elements must be what the smaller files
// give, in every format and from a FIFO as well; a file cut inside a value
// fails the same, and one cut after the loader took it decodes what it took.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tests/coding/codec_fixture.h"
#include "tests/support/process.h"

namespace dimsekit {

namespace {

const uint32_t BigValueBytes = 3u << 19;  // 1.5 MiB: the file fills a system block and more

VR* BigValue() {
  VR* vr = new VR(0x0019, 0x1010, BigValueBytes, 1);
  uint8_t* bytes = static_cast<uint8_t*>(vr->Data);
  for (uint32_t i = 0; i < BigValueBytes; ++i) bytes[i] = static_cast<uint8_t>(i * 7u + (i >> 11));
  vr->TypeCode = TypeOB;
  return vr;
}

DICOMObject* BigObject() {
  DICOMObject* object = RichObject(false);  // native pixel data: the files are native
  object->Push(BigValue());
  return object;
}

// Saves BigObject in explicit VR little endian as a Part-10 file at path.
bool SaveBigExplicitFile(CodecService& codec, const std::string& path) {
  std::unique_ptr<DICOMObject> input(BigObject());
  input->Push(Text(0x0002, 0x0010, TypeUI, "1.2.840.10008.1.2.1"));
  bool saved = codec.SaveDICOMFile(path.c_str(), Part10Format, input.get());
  return saved;
}

std::unique_ptr<DICOMDataObject> DataSetOf(DICOMObject* loaded) {
  auto rest = std::make_unique<DICOMDataObject>();
  while (std::unique_ptr<VR> vr{loaded->Pop()}) {
    if (vr->Group != 0x0002 && rest->Push(vr.get())) vr.release();
  }
  return rest;
}

TEST(LargeFileTest, LargeLoadGivesTheElementsOfEveryFormat) {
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
      // Small on disk, but inflated into more than one system block.
      {"deflated", Part10Format, "1.2.840.10008.1.2.1.99"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RecordedReports reports;
    std::unique_ptr<DICOMObject> input(BigObject());
    if (row.syntax) input->Push(Text(0x0002, 0x0010, TypeUI, row.syntax));
    const std::string path = dir + "/large.dcm";
    ASSERT_TRUE(codec.SaveDICOMFile(path.c_str(), row.format, input.get()));
    if (std::string(row.name) != "deflated") {
      ASSERT_GT(ReadFile(path).size(), size_t(1) << 20);
    }
    std::unique_ptr<DICOMDataObject> loaded(codec.LoadDICOMFile(path.c_str()));
    ASSERT_NE(loaded, nullptr);
    std::unique_ptr<DICOMDataObject> dataSet = DataSetOf(loaded.get());
    loaded.reset();
    std::unique_ptr<DICOMObject> expected(BigObject());
    EXPECT_EQ(ExpectSameElements(expected.get(), dataSet.get(), row.syntax && std::string(row.syntax) != "1.2.840.10008.1.2"), NativeRichObjectElements + 1);
    EXPECT_TRUE(reports.Reports.empty()) << reports.All();
  }
}

TEST(LargeFileTest, LargeFileCutInsideAValueFailsToLoad) {
  const std::string dir = MakeTempDir("dimsekit_large_cut");
  TestCodec codec;
  const std::string path = dir + "/large.dcm";
  ASSERT_TRUE(SaveBigExplicitFile(codec, path));
  std::string content = ReadFile(path);
  ASSERT_TRUE(WriteFile(path, content.substr(0, content.size() / 2)));
  RecordedReports reports;
  EXPECT_EQ(codec.LoadDICOMFile(path.c_str()), nullptr);
}

// A stream tells no size: it is read block by block until it ends.
TEST(LargeFileTest, LargeFileFromAFifoLoadsLikeTheFile) {
  const std::string dir = MakeTempDir("dimsekit_large_fifo");
  TestCodec codec;
  const std::string path = dir + "/large.dcm";
  ASSERT_TRUE(SaveBigExplicitFile(codec, path));
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  BackgroundProgram writer;
  ASSERT_TRUE(writer.Start({"/bin/sh", "-c", "cat \"$0\" > \"$1\"", path, fifo}));
  std::unique_ptr<DICOMDataObject> loaded(codec.LoadDICOMFile(fifo.c_str()));
  ASSERT_NE(loaded, nullptr);
  EXPECT_NE(loaded->GetVR(0x0002, 0x0012), nullptr) << "the preamble was recognised";
  std::unique_ptr<DICOMDataObject> dataSet = DataSetOf(loaded.get());
  loaded.reset();
  std::unique_ptr<DICOMObject> expected(BigObject());
  EXPECT_EQ(ExpectSameElements(expected.get(), dataSet.get(), true), NativeRichObjectElements + 1);
}

// A codec that cuts the file on disk once the loader has taken it and is
// about to decode: what it decodes must be the bytes of the whole file (a
// loader that decoded a mapping of the file died of SIGBUS here).
class CuttingCodec : public TestCodec {
 public:
  std::string Path;
  int Dynamic_Parse(Buffer& source, DICOMObject* target, int code) override {
    EXPECT_EQ(truncate(Path.c_str(), 1000), 0);
    return TestCodec::Dynamic_Parse(source, target, code);
  }
};

TEST(LargeFileTest, FileCutWhileLoadingDecodesTheBytesTakenBeforeTheCut) {
  const std::string dir = MakeTempDir("dimsekit_large_cut_late");
  CuttingCodec codec;
  codec.Path = dir + "/large.dcm";
  ASSERT_TRUE(SaveBigExplicitFile(codec, codec.Path));
  std::unique_ptr<DICOMDataObject> loaded(codec.LoadDICOMFile(codec.Path.c_str()));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(ReadFile(codec.Path).size(), 1000u);
  std::unique_ptr<DICOMDataObject> dataSet = DataSetOf(loaded.get());
  loaded.reset();
  std::unique_ptr<DICOMObject> expected(BigObject());
  EXPECT_EQ(ExpectSameElements(expected.get(), dataSet.get(), true), NativeRichObjectElements + 1);
}

}  // namespace

}  // namespace dimsekit
