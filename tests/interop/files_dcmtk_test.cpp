// DICOM files against DCMTK's dcmdump, an independent reader: dcmdump reads
// the files this toolkit writes, in all three transfer syntaxes, without a
// warning and with the same values; and for pydicom's sample files in those
// syntaxes the toolkit's loader finds the same top-level elements (tag and
// value length) that dcmdump reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/linkless_codec.h"
#include "tests/support/sample_ct.h"
#include <dimsekit/coding/codec_service.h>

namespace dimsekit {

namespace {

const char PydicomSamples[] = "/usr/lib/python3/dist-packages/pydicom/data/test_files";

// The toolkit's dictionary, so that implicit files decode their defined-length
// sequences as dcmdump does.
void LoadDictionary() {
  if (GlobalRTC.Table) return;
  if (GlobalRTC.LoadFile(DIMSEKIT_BUILD_DIR "/dd.txt")) return;
  GlobalRTC.LoadFile(DIMSEKIT_SOURCE_DIR "/data/dictionary.txt");
}

// One top-level data-set line of dcmdump's output.
struct DumpedElement {
  uint32_t Tag = 0;
  std::string VR;
  long Length = -1;  // -1: undefined length
  int Items = -1;    // items of a sequence or pixel sequence, -1 when not one
  std::string Line;
};

struct Dump {
  std::string Syntax;  // "Little Endian Implicit", ...
  std::vector<DumpedElement> Elements;
};

Dump ParseDump(const std::string& out) {
  Dump dump;
  bool inDataSet = false;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("# Dicom-Data-Set", 0) == 0) inDataSet = true;
    if (line.rfind("# Dicom-Meta-Information-Header", 0) == 0) inDataSet = false;
    if (inDataSet && line.rfind("# Used TransferSyntax: ", 0) == 0) dump.Syntax = line.substr(23);
    if (!inDataSet || line.size() < 14 || line[0] != '(') continue;
    DumpedElement e;
    e.Tag = static_cast<uint32_t>(std::stoul(line.substr(1, 4), nullptr, 16) << 16 |
                                  std::stoul(line.substr(6, 4), nullptr, 16));
    e.VR = line.substr(12, 2);
    e.Line = line;
    size_t hash = line.rfind('#');
    std::string length = line.substr(hash + 1);
    length.erase(0, length.find_first_not_of(' '));
    e.Length = length.rfind("u/l", 0) == 0 ? -1 : std::stol(length);
    size_t items = line.find("#=");
    if (items != std::string::npos && items < hash) e.Items = std::stoi(line.substr(items + 2));
    dump.Elements.push_back(e);
  }
  return dump;
}

struct LoadedElement {
  uint32_t Tag;
  uint32_t Length;
  int Items;
};

// Top-level elements of a loaded object, the meta group, group lengths and
// delimiters aside; the object is drained.
std::vector<LoadedElement> TopLevel(DICOMObject* object) {
  std::vector<LoadedElement> elements;
  while (std::unique_ptr<VR> vr{object->Pop()}) {
    if (vr->Group != 0x0002 && vr->Group != 0xFFFE && vr->Element != 0x0000)
      elements.push_back({(static_cast<uint32_t>(vr->Group) << 16) | vr->Element, vr->Length,
                          vr->SequenceItems ? static_cast<int>(vr->SequenceItems->GetSize()) : -1});
  }
  return elements;
}

std::string TagText(uint32_t tag) {
  char text[16];
  std::snprintf(text, sizeof text, "(%04x,%04x)", tag >> 16, tag & 0xFFFF);
  return text;
}

// Empty when the loader and dcmdump agree, else the first difference.
std::string Compare(const std::vector<DumpedElement>& dumped, const std::vector<LoadedElement>& loaded) {
  std::vector<DumpedElement> expected;
  for (const DumpedElement& e : dumped)
    if ((e.Tag >> 16) != 0x0002 && (e.Tag >> 16) != 0xFFFE && (e.Tag & 0xFFFF) != 0) expected.push_back(e);
  std::stable_sort(expected.begin(), expected.end(),
                   [](const DumpedElement& a, const DumpedElement& b) { return a.Tag < b.Tag; });
  size_t count = std::min(expected.size(), loaded.size());
  for (size_t i = 0; i < count; ++i) {
    const DumpedElement& e = expected[i];
    const LoadedElement& l = loaded[i];
    if (e.Tag != l.Tag) return "element " + std::to_string(i) + ": dcmdump " + e.Line + " | loaded " + TagText(l.Tag);
    bool sequence = e.Items >= 0;
    // A sequence without items is decoded as an empty element.
    int loadedItems = l.Items < 0 && l.Length == 0 ? 0 : l.Items;
    if (sequence && loadedItems >= 0) {
      if (e.Items != loadedItems) return e.Line + " | loaded " + std::to_string(loadedItems) + " items";
      continue;
    }
    long even = e.Length < 0 ? -1 : e.Length + (e.Length & 1);
    if (even != static_cast<long>(l.Length))
      return e.Line + " | loaded length " + std::to_string(l.Length) +
             (l.Items >= 0 ? " with " + std::to_string(l.Items) + " items" : "");
  }
  if (expected.size() != loaded.size())
    return "dcmdump shows " + std::to_string(expected.size()) + " elements, loaded " + std::to_string(loaded.size());
  return "";
}

// The sample CT written by the toolkit, fresh for each syntax: 2 x 3 pixels
// whose two bytes differ, so a swapped word shows.
DICOMObject* SmallCT(const char* transferSyntax) {
  sample_ct::Shape shape;
  shape.TransferSyntax = transferSyntax;
  shape.Rows = 2;
  shape.Columns = 3;
  shape.Pixels = {0x0001, 0x0203, 0x0405, 0x0607, 0x0809, 0x0FFF};
  DICOMObject* object = sample_ct::Build(shape);
  // A number inside a sequence item: big-endian files carry it swapped too.
  VR* voiLut = new VR(0x0028, 0x3010, 0, 0);
  voiLut->TypeCode = TypeSQ;
  object->Push(voiLut);
  DICOMDataObject* item = new DICOMDataObject;
  sample_ct::PushUInt16s(item, 0x0028, 0x3002, TypeUS, {4, 0, 16});
  object->Push(item);
  return object;
}

TEST(FilesDcmtk, DcmdumpReadsOurFilesInEverySyntaxWithTheSameValues) {
  if (!HaveProgram("dcmdump")) GTEST_SKIP() << "dcmdump is not installed";
  std::string dir = MakeTempDir("dimsekit_files");
  const struct {
    const char* uid;
    const char* name;
  } syntaxes[] = {{"1.2.840.10008.1.2", "Little Endian Implicit"},
                  {"1.2.840.10008.1.2.1", "Little Endian Explicit"},
                  {"1.2.840.10008.1.2.2", "Big Endian Explicit"},
                  {"1.2.840.10008.1.2.1.99", "Deflated Explicit VR Little Endian"}};
  const char* const expectedLines[] = {
      "(0002,0001) OB 00\\01 ",
      "(0002,0012) UI [1.2.999.7.4112.2.58.6093.17]",
      "(0002,0013) SH [1.4.16/WIN32]",
      "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.2]",
      "(0008,0060) CS [CT]",
      "(0010,0010) PN [TEST^PATIENT]",
      "(0010,0020) LO [DK0001]",
      "(0028,0004) CS [MONOCHROME2]",
      "(0028,0010) US 2 ",
      "(0028,0011) US 3 ",
      "(0028,0101) US 12 ",
      "(7fe0,0010) OW 0001\\0203\\0405\\0607\\0809\\0fff ",
      "(0028,3010) SQ (Sequence with undefined length #=1)",
      " 4\\0\\16 ",
  };
  LinklessCodec codec;
  for (const auto& syntax : syntaxes) {
    SCOPED_TRACE(syntax.uid);
    std::string path = dir + "/ct.dcm";
    std::unique_ptr<DICOMObject> object(SmallCT(syntax.uid));
    ASSERT_TRUE(codec.SaveDICOMFile(path.c_str(), Part10Format, object.get()));
    CommandResult result = RunProgram({"dcmdump", "-Un", "+L", path}, 60);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Err, "") << "dcmdump warns or fails";
    EXPECT_EQ(ParseDump(result.Out).Syntax, syntax.name);
    for (const char* expected : expectedLines)
      EXPECT_NE(result.Out.find(expected), std::string::npos) << expected << "\n" << result.Out;
    EXPECT_NE(result.Out.find(std::string("(0002,0010) UI [") + syntax.uid), std::string::npos) << result.Out;
  }
}

TEST(FilesDcmtk, CommittedSamplesAreReadByDcmdumpWithoutWarnings) {
  if (!HaveProgram("dcmdump")) GTEST_SKIP() << "dcmdump is not installed";
  for (const char* name : {"ct_implicit.dcm", "ct_explicit_little.dcm", "ct_explicit_big.dcm"}) {
    SCOPED_TRACE(name);
    std::string path = std::string(TEST_DATA_DIR) + "/" + name;
    CommandResult result = RunProgram({"dcmdump", path}, 60);
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Err, "");
    EXPECT_NE(result.Out.find("(0028,0010) US 64 "), std::string::npos);
    EXPECT_NE(result.Out.find("(0010,0010) PN [TEST^PATIENT]"), std::string::npos);
    LinklessCodec codec;
    std::unique_ptr<DICOMDataObject> loaded(codec.LoadDICOMFile(path.c_str()));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->GetUInt16(0x0028, 0x0010), 64);
    EXPECT_EQ(Compare(ParseDump(result.Out).Elements, TopLevel(loaded.get())), "");
  }
}

std::vector<std::string> PydicomFiles() {
  std::vector<std::string> files;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(PydicomSamples, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file() && it->path().extension() == ".dcm") files.push_back(it->path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Files dcmdump reads (with warnings) that the loader cannot decode.
struct Undecodable {
  const char* File;
  const char* Reason;
};
const Undecodable KnownUndecodable[] = {
    {"ExplVR_BigEndNoMeta.dcm",
     "explicit big endian without a meta group: the start test tells implicit from explicit little endian only, "
     "so the data set is read little endian and a length runs past the end"},
    {"meta_missing_tsyntax.dcm",
     "implicit data set in the (invalid) group 0001 right after a meta group without (0002,0010): detection waits "
     "for a group above 0002, so group 0001 is read as explicit VR"},
    {"nested_priv_SQ.dcm",
     "meta group names implicit VR but the data set starts with group 0001: the syntax switch waits for a group "
     "above 0002, so group 0001 is read as explicit VR"},
};

TEST(FilesDcmtk, PydicomSamplesHaveTheTopLevelElementsDcmdumpReports) {
  if (!HaveProgram("dcmdump")) GTEST_SKIP() << "dcmdump is not installed";
  std::vector<std::string> files = PydicomFiles();
  if (files.empty()) GTEST_SKIP() << "pydicom sample files are not installed under " << PydicomSamples;
  LoadDictionary();
  int compared = 0;
  std::string skipped;
  for (const std::string& file : files) {
    CommandResult result = RunProgram({"dcmdump", "-Un", file}, 60);
    Dump dump = ParseDump(result.Out);
    // The compressed syntaxes are coded as explicit VR little endian around
    // their encapsulated pixel data, and the deflated one inflates to it, so
    // every syntax is compared.
    bool decodable = !dump.Syntax.empty();
    if (!decodable || result.ExitCode != 0) {
      skipped += "\n  " + file + " (" + (dump.Syntax.empty() ? "dcmdump fails" : dump.Syntax) + ")";
      continue;
    }
    LinklessCodec codec;
    testing::internal::CaptureStdout();  // reports of repaired lengths go to standard output
    std::unique_ptr<DICOMDataObject> loaded(codec.LoadDICOMFile(file.c_str()));
    std::string reports = testing::internal::GetCapturedStdout();
    if (!loaded) {
      std::string name = std::filesystem::path(file).filename().string();
      auto known = std::find_if(std::begin(KnownUndecodable), std::end(KnownUndecodable),
                                [&](const Undecodable& u) { return name == u.File; });
      if (known == std::end(KnownUndecodable)) ADD_FAILURE() << file << ": not decoded\n" << reports;
      continue;
    }
    ++compared;
    EXPECT_EQ(Compare(dump.Elements, TopLevel(loaded.get())), "") << file;
  }
  EXPECT_GT(compared, 0);
  RecordProperty("compared", compared);
  std::printf("compared %d files; skipped (unreadable by dcmdump):%s\n", compared, skipped.c_str());
}

}  // namespace

}  // namespace dimsekit
