// dicom -v end to end: a file written with the toolkit's own writer is
// dumped by the real binary, started from /tmp so that the dictionary has to
// be found next to the program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/process.h"
#include "tests/tool/output_text.h"
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

using namespace outputtext;

namespace {

VR* MakeElement(uint16_t group, uint16_t element, const std::string& bytes) {
  if (bytes.empty()) return new VR(group, element, 0, 0);
  void* value = std::malloc(bytes.size());
  std::memcpy(value, bytes.data(), bytes.size());
  return new VR(group, element, static_cast<uint32_t>(bytes.size()), value);
}

DICOMDataObject* Item(const char* uid) {
  DICOMDataObject* item = new DICOMDataObject;
  item->Push(MakeElement(0x0008, 0x1150, uid));
  return item;
}

// A small CT-like data set with a two-item sequence and a private element.
std::string WriteSample(const std::string& directory, int format) {
  DICOMDataObject object;
  object.Push(MakeElement(0x0008, 0x0016, std::string("1.2.840.10008.5.1.4.1.1.2\0", 26)));
  object.Push(MakeElement(0x0008, 0x0018, "1.2.826.0.1.3680043.2.1143.9"));
  object.Push(MakeElement(0x0008, 0x1140, ""));
  object.Push(Item("1.2."));
  object.Push(Item("1.3."));
  object.Push(MakeElement(0x0009, 0x0010, std::string("\x01\x00", 2)));
  object.Push(MakeElement(0x0010, 0x0010, "DOE^JOHN"));
  std::string path = directory + "/sample" + std::to_string(format) + ".dcm";
  PDU_Service codec;
  EXPECT_TRUE(codec.SaveDICOMFile(path.c_str(), format, &object));
  return path;
}

TEST(View, DumpsAFileFromAnyDirectoryWithTheDictionary) {
  std::string dir = MakeTempDir("view_test");
  std::string path = WriteSample(dir, Part10Format);
  CommandResult result = RunProgram({DICOM_BINARY, "-v", path}, 30, "/tmp");
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Err, "");
  const std::string& out = result.Out;
  EXPECT_EQ(out.find("[-------DICOM Object: " + path + "--------]\n"), 0u) << out;
  EXPECT_NE(out.find("(0010, 0010, 08, PN, PatientName) \"DOE^JOHN\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find("(0009, 0010, 02, Type Unknown) (1|1)\n"), std::string::npos);
  EXPECT_NE(out.find("(0002, 0010, "), std::string::npos);  // the meta group is dumped too
  EXPECT_EQ(Count(out, "> Start of Sequence\n"), 2u);
  EXPECT_EQ(Count(out, "> End of Sequence\n"), 2u);
  EXPECT_NE(out.find("> Start of Sequence\n\t(0008, 0000, 04, UL, "), std::string::npos) << out;
  EXPECT_NE(out.find("\t(0008, 1150, 04, UI, ReferencedSOPClassUID) \"1.2.\"\n"), std::string::npos);
  EXPECT_NE(out.find("\t(0008, 1150, 04, UI, ReferencedSOPClassUID) \"1.3.\"\n"), std::string::npos);
}

TEST(View, DumpsEveryFileAndGoesOnPastOneThatDoesNotLoad) {
  std::string dir = MakeTempDir("view_test");
  std::string first = WriteSample(dir, RawImplicitFormat);
  std::string second = WriteSample(dir, Part10ImplicitFormat);
  CommandResult result = RunProgram({DICOM_BINARY, "-v", first, dir + "/missing.dcm", second}, 30);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Err, "Error loading filename: " + dir + "/missing.dcm\n");
  EXPECT_NE(result.Out.find("[-------DICOM Object: " + first + "--------]\n"), std::string::npos);
  EXPECT_NE(result.Out.find("[-------DICOM Object: " + second + "--------]\n"), std::string::npos);
  EXPECT_EQ(Count(result.Out, "(0010, 0010, 08, PN, PatientName) \"DOE^JOHN\"\n"), 2u);
}

// Streams that are not regular files: a FIFO carrying a Part-10 file is
// read to its end and dumped as the file is, preamble recognised though the
// stream cannot be positioned; a device that never ends is refused, and
// the files after it are still viewed.
TEST(View, ReadsAFifoToItsEndAndRefusesAStreamThatNeverEnds) {
  std::string dir = MakeTempDir("view_test");
  std::string path = WriteSample(dir, Part10Format);
  CommandResult fromFile = RunProgram({DICOM_BINARY, "-v", path}, 30);
  ASSERT_EQ(fromFile.ExitCode, 0);
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  BackgroundProgram writer;
  ASSERT_TRUE(writer.Start({"/bin/sh", "-c", "cat \"$0\" > \"$1\"", path, fifo}));
  CommandResult result = RunProgram({DICOM_BINARY, "-v", fifo, "/dev/zero", path}, 60);
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Err, "Error loading filename: /dev/zero\n");
  const std::string header = "[-------DICOM Object: " + path + "--------]\n";
  ASSERT_EQ(fromFile.Out.find(header), 0u);
  const std::string body = fromFile.Out.substr(header.size());
  EXPECT_EQ(result.Out, "[-------DICOM Object: " + fifo + "--------]\n" + body + header + body);
}

}  // namespace

}  // namespace dimsekit
