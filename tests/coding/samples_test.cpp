// The sample files under tests/data are exactly what the writer makes of the
// sample CT today (regenerate them with tests/data/make_samples when this
// fails after a deliberate change), and they load back with their values.
#include "tests/coding/codec_fixture.h"

#include <memory>

#include "tests/support/linkless_codec.h"
#include "tests/support/process.h"
#include "tests/support/sample_ct.h"

namespace dimsekit {

namespace {

// Writes each sample afresh, compares it byte for byte with the committed file, then loads the
// committed file and checks a few values and finally the whole data set against a new SmallCT. A
// new object is built for that last step, so nothing depends on what saving did to the first.
TEST(SampleFilesTest, CommittedSamplesMatchTheWriterAndLoadBack) {
  std::string dir = MakeTempDir("dimsekit_samples");
  LinklessCodec writer;
  for (const sample_ct::Sample& sample : sample_ct::Samples) {
    SCOPED_TRACE(sample.Name);
    std::string fresh = dir + "/" + sample.Name;
    std::unique_ptr<DICOMObject> object(sample_ct::SmallCT(sample.TransferSyntax));
    ASSERT_TRUE(writer.SaveDICOMFile(fresh.c_str(), Part10Format, object.get()));
    std::string committed = std::string(TEST_DATA_DIR) + "/" + sample.Name;
    EXPECT_EQ(ReadFile(fresh), ReadFile(committed)) << "regenerate tests/data with make_samples";

    std::unique_ptr<DICOMDataObject> loaded(writer.LoadDICOMFile(committed.c_str()));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetUInt16(0x0028, 0x0010), 64);
    EXPECT_EQ(loaded->GetUInt16(0x0028, 0x0101), 12);
    VR* pixels = loaded->GetVR(0x7FE0, 0x0010);
    ASSERT_NE(pixels, nullptr);
    // 64 rows of 128 bytes each make 8192.
    EXPECT_EQ(pixels->Length, 8192u);
    EXPECT_EQ(ValueOf(loaded->GetVR(0x0010, 0x0010)), Hex("\"TEST^PATIENT\""));
    std::unique_ptr<DICOMObject> expected(sample_ct::SmallCT(sample.TransferSyntax));
    auto expectedCopy = std::make_unique<DICOMDataObject>();
    // Moves the elements over without group 0002, so the 33 below counts the data set alone. Push
    // takes ownership only when it succeeds; otherwise the unique_ptr frees the element.
    while (std::unique_ptr<VR> vr{expected->Pop()})
      if (vr->Group != 0x0002 && expectedCopy->Push(vr.get())) vr.release();
    auto dataSet = std::make_unique<DICOMDataObject>();
    while (std::unique_ptr<VR> vr{loaded->Pop()})
      if (vr->Group != 0x0002 && dataSet->Push(vr.get())) vr.release();
    // Implicit VR files carry no value representations, so these are compared for the other
    // syntaxes only.
    EXPECT_EQ(ExpectSameElements(expectedCopy.get(), dataSet.get(), sample.TransferSyntax != std::string("1.2.840.10008.1.2")), 33u);
  }
}

}  // namespace

}  // namespace dimsekit
