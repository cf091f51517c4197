// The dimsekit program against DCMTK, each subcommand with its DCMTK
// counterpart and in both roles where dimsekit has both: echo with
// storescp and echoscu; send of pydicom's corpus into storescp +xa -od and
// storescu's corpus into receive, element for element; find and move
// against dcmqrscp, with receive as the destination of dimsekit move and of
// movescu; relay between storescu and storescp; and dump against dcmdump.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/dimsekit_cli/cli_table.h"
#include "tests/interop/corpus_compare.h"
#include "tests/interop/dcmqrscp_archive.h"

namespace dimsekit {

using namespace corpuscompare;
using clitable::RunDimsekit;

namespace {

#define REQUIRE_DCMTK()                                                                            \
  for (const char* program : {"storescp", "storescu", "echoscu", "dcmdump", "dcmconv", "dcmqrscp", "movescu"}) \
    if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed"

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DimsekitDcmtk, EchoBothWays) {
  REQUIRE_DCMTK();
  ListeningProgram storescp, receive;
  ASSERT_TRUE(storescp.Start({"storescp", "{PORT}"}));
  CommandResult echo = RunDimsekit({"echo", "-c", "2", "127.0.0.1", storescp.PortText()});
  EXPECT_EQ(echo.ExitCode, 0) << echo.Err;
  EXPECT_NE(echo.Out.find("2 of 2 echoes answered success"), std::string::npos) << echo.Out;

  ASSERT_TRUE(receive.Start({DIMSEKIT_CLI_BINARY, "receive", "{PORT}", "-o", MakeTempDir("dimsekit-echo"),
                             "--associations", "1"}));
  CommandResult echoscu = RunProgram({"echoscu", "127.0.0.1", receive.PortText()}, 30);
  EXPECT_EQ(echoscu.ExitCode, 0) << echoscu.Out << echoscu.Err;
  EXPECT_TRUE(receive.Program.Wait(20));
  EXPECT_EQ(receive.Program.ExitCode(), 0);
}

// Files DCMTK cannot read: storescp answers them C000H, and dcmdump shows
// nothing to compare with (pydicom reads them; see the dump tests).
const std::set<std::string> UnreadableForDcmtk = {"SC_rgb_jpeg.dcm", "rtdose_rle.dcm", "rtdose_rle_1frame.dcm"};

// The files of the corpus the toolkit reads (and DCMTK), each under its SOP
// Instance UID (several files may share one).
std::multimap<std::string, std::string> CorpusByInstance(std::vector<std::string>& readable) {
  std::multimap<std::string, std::string> byInstance;
  for (const std::string& file : CorpusFiles()) {
    if (UnreadableForDcmtk.count(std::filesystem::path(file).filename())) continue;
    std::unique_ptr<DICOMDataObject> loaded = Load(file);
    if (!loaded || Text(loaded.get(), 0x0008, 0x0018).empty()) continue;
    byInstance.emplace(Text(loaded.get(), 0x0008, 0x0018), file);
    readable.push_back(file);
  }
  return byInstance;
}

// The original of kept: the corpus file of its instance whose data set it
// is, dcmconv-converted to kept's native syntax when that differs; "" when
// none is.
std::string OriginalOf(const std::string& kept, const std::multimap<std::string, std::string>& byInstance,
                       const std::string& scratch) {
  std::unique_ptr<DICOMDataObject> file = Load(kept);
  if (!file) return "";
  const std::string syntax = Text(file.get(), 0x0002, 0x0010);
  const std::string keptDump = Normalised(kept);
  auto range = byInstance.equal_range(Text(file.get(), 0x0008, 0x0018));
  for (auto candidate = range.first; candidate != range.second; ++candidate) {
    std::string reference = candidate->second;
    const std::string sent = SyntaxOf(reference);  // "" for a data set without meta group: a native one
    if (sent != syntax) {
      if (ConversionTo(syntax).empty() || (!sent.empty() && ConversionTo(sent).empty())) continue;
      reference = scratch + "/reference.dcm";
      if (RunProgram({"dcmconv", "-q", ConversionTo(syntax), candidate->second, reference}, 120).ExitCode != 0) continue;
    }
    std::unique_ptr<DICOMDataObject> expected = Load(reference);
    if (expected && Normalised(reference) == keptDump && PixelBytes(expected.get()) == PixelBytes(file.get()))
      return candidate->second;
  }
  return "";
}

// Every file the toolkit reads goes in one run of send, each proposed in
// its own transfer syntax, compressed ones included; storescp +xa keeps
// each one, and each is the original element for element and byte for
// byte in its pixel data.
TEST(DimsekitDcmtk, SendOfTheCorpusIntoStorescpArrivesElementForElement) {
  REQUIRE_DCMTK();
  std::vector<std::string> readable;
  std::multimap<std::string, std::string> byInstance = CorpusByInstance(readable);
  if (readable.empty()) GTEST_SKIP() << "pydicom's sample files are not installed";
  std::string folder = MakeTempDir("dimsekit-storescp"), scratch = MakeTempDir("dimsekit-reference");
  ListeningProgram storescp;
  ASSERT_TRUE(storescp.Start({"storescp", "+xa", "+uf", "-od", folder, "{PORT}"}));
  std::vector<std::string> command = {"send", "-aet", "SENDER", "127.0.0.1", storescp.PortText()};
  command.insert(command.end(), readable.begin(), readable.end());
  CommandResult sent = RunDimsekit(command, 240);
  std::smatch counts;
  ASSERT_TRUE(std::regex_match(sent.Out, counts, std::regex("sent ([0-9]+) of ([0-9]+), ([0-9]+) failed\n"))) << sent.Out;
  EXPECT_EQ(counts[2].str(), std::to_string(readable.size()));
  EXPECT_EQ(counts[3].str(), "0") << sent.Err;
  EXPECT_EQ(sent.ExitCode, 0);
  const std::vector<std::string> kept = Names(folder);
  EXPECT_EQ(kept.size(), readable.size());
  for (const std::string& file : kept) EXPECT_NE(OriginalOf(file, byInstance, scratch), "") << file << " is no original";
  std::filesystem::remove_all(folder);
  std::filesystem::remove_all(scratch);
}

// Each corpus file storescu can send, one association each, is kept by
// receive as it was sent.
TEST(DimsekitDcmtk, StorescuCorpusIntoReceiveIsKeptElementForElement) {
  REQUIRE_DCMTK();
  std::vector<std::string> corpus = CorpusFiles();
  if (corpus.empty()) GTEST_SKIP() << "pydicom's sample files are not installed";
  std::string folder = MakeTempDir("dimsekit-receive"), scratch = MakeTempDir("dimsekit-reference");
  ListeningProgram receive;
  ASSERT_TRUE(receive.Start({DIMSEKIT_CLI_BINARY, "receive", "{PORT}", "-o", folder}));
  int kept = 0;
  for (const std::string& file : corpus) {
    SCOPED_TRACE(file);
    const std::vector<std::string> before = Names(folder);
    CommandResult send = RunProgram({"storescu", "-R", "-v", "-aet", "SENDER", "127.0.0.1", receive.PortText(), file}, 120);
    std::vector<std::string> added;
    for (const std::string& name : Names(folder))
      if (!std::binary_search(before.begin(), before.end(), name)) added.push_back(name);
    if ((send.Out + send.Err).find("Received Store Response (Success)") == std::string::npos) {
      EXPECT_TRUE(added.empty());
      continue;
    }
    ASSERT_EQ(added.size(), 1u) << "one new file per Success";
    ExpectKeptAsSent(file, added[0], scratch);
    ++kept;
  }
  EXPECT_GT(kept, 0);
  EXPECT_EQ(outputtext::Count(receive.Program.Out(), "kept "), static_cast<size_t>(kept));
  EXPECT_TRUE(receive.Program.Running());
  std::filesystem::remove_all(folder);
  std::filesystem::remove_all(scratch);
}

// dcmqrscp filled by dimsekit send: find lists its studies, dimsekit move
// and movescu move one of them into receive.
TEST(DimsekitDcmtk, FindAndMoveAgainstDcmqrscpIntoReceive) {
  REQUIRE_DCMTK();
  std::vector<std::string> files;
  for (const char* name : {"ct_implicit.dcm"}) files.push_back(std::string(TEST_DATA_DIR) + "/" + name);
  for (const char* name : {"CT_small.dcm", "MR_small.dcm"})
    if (std::filesystem::exists(std::string(CorpusDirectory) + "/" + name)) files.push_back(std::string(CorpusDirectory) + "/" + name);
  std::map<std::string, std::string> studyOf;  // study -> one file of it
  for (const std::string& file : files) studyOf[Text(Load(file).get(), 0x0020, 0x000D)] = file;

  std::string folder = MakeTempDir("dimsekit-moved");
  ListeningProgram receive;
  ASSERT_TRUE(receive.Start({DIMSEKIT_CLI_BINARY, "receive", "{PORT}", "-o", folder}));
  DcmqrscpArchive archive;
  ASSERT_TRUE(archive.Start({{"STORE", receive.PortText()}})) << archive.Program.Err();
  const std::string port = std::to_string(archive.Port);
  std::vector<std::string> fill = {"send", "-aec", "ARCHIVE", "127.0.0.1", port};
  fill.insert(fill.end(), files.begin(), files.end());
  CommandResult filled = RunDimsekit(fill);
  ASSERT_EQ(filled.ExitCode, 0) << filled.Out << filled.Err << archive.Program.Err();

  CommandResult found = RunDimsekit({"find", "-aec", "ARCHIVE", "127.0.0.1", port, "-L", "STUDY", "-k", "StudyInstanceUID",
                                     "-k", "PatientID"});
  EXPECT_EQ(found.ExitCode, 0) << found.Err;
  for (const auto& study : studyOf) EXPECT_NE(found.Out.find(study.first), std::string::npos) << found.Out;
  EXPECT_NE(found.Out.find("(" + std::to_string(studyOf.size()) + " matches)"), std::string::npos) << found.Out;

  const std::string study = studyOf.begin()->first;
  CommandResult moved = RunDimsekit({"move", "-aec", "ARCHIVE", "-aem", "STORE", "127.0.0.1", port, "-L", "STUDY", "-k",
                                     "StudyInstanceUID=" + study});
  EXPECT_EQ(moved.ExitCode, 0) << moved.Out << moved.Err;
  EXPECT_NE(moved.Out.find("move to STORE: success (0000H): 1 completed, 0 failed, 0 warning"), std::string::npos)
      << moved.Out;
  CommandResult movescu = RunProgram({"movescu", "-S", "-aec", "ARCHIVE", "-aem", "STORE", "-k", "QueryRetrieveLevel=STUDY",
                                      "-k", "StudyInstanceUID=" + study, "127.0.0.1", port},
                                     60);
  EXPECT_EQ(movescu.ExitCode, 0) << movescu.Out << movescu.Err;
  receive.Program.Stop();
  EXPECT_EQ(outputtext::Count(receive.Program.Out(), "kept "), 2u) << receive.Program.Out();
  EXPECT_EQ(Names(folder).size(), 2u) << "the second copy is kept beside the first";
  std::filesystem::remove_all(folder);
}

TEST(DimsekitDcmtk, RelayBetweenStorescuAndStorescp) {
  REQUIRE_DCMTK();
  std::string folder = MakeTempDir("dimsekit-relayed"), scratch = MakeTempDir("dimsekit-reference");
  ListeningProgram storescp, relay;
  ASSERT_TRUE(storescp.Start({"storescp", "-od", folder, "{PORT}"}));
  ASSERT_TRUE(relay.Start({DIMSEKIT_CLI_BINARY, "relay", "{PORT}", "127.0.0.1", storescp.PortText()}));
  const std::string file = std::string(TEST_DATA_DIR) + "/ct_explicit_little.dcm";
  CommandResult echo = RunProgram({"echoscu", "127.0.0.1", relay.PortText()}, 30);
  EXPECT_EQ(echo.ExitCode, 0) << echo.Out << echo.Err;
  CommandResult sent = RunProgram({"storescu", "127.0.0.1", relay.PortText(), file}, 60);
  EXPECT_EQ(sent.ExitCode, 0) << sent.Out << sent.Err;
  std::vector<std::string> kept = Names(folder);
  ASSERT_EQ(kept.size(), 1u);
  std::multimap<std::string, std::string> byInstance = {{Text(Load(file).get(), 0x0008, 0x0018), file}};
  EXPECT_EQ(OriginalOf(kept[0], byInstance, scratch), file);
  std::filesystem::remove_all(folder);
  std::filesystem::remove_all(scratch);
}

// The top-level elements of a dump, "(gggg,eeee) VR" each in upper case.
std::vector<std::string> TopLevel(const std::string& dump) {
  std::vector<std::string> elements;
  for (const std::string& line : Lines(dump)) {
    if (line.size() < 14 || line[0] != '(') continue;
    std::string element = line.substr(0, 14);
    for (char& c : element) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (element.rfind("(FFFE,", 0) == 0) continue;  // dcmdump's item and delimiter lines
    elements.push_back(element);
  }
  return elements;
}

// Every top-level element of every corpus file the toolkit reads, with the
// VR dcmdump shows: the file's own, and the group lengths the file holds.
// dcmdump shows encapsulated pixel data as OB whatever the file says, and
// a VR it does not know as "??".
TEST(DimsekitDcmtk, DumpShowsTheElementsAndVRsDcmdumpShows) {
  REQUIRE_DCMTK();
  // dcmdump reads the UN element of the first as a sequence, and stops at
  // the second's first element (pydicom reads it, and so does dump: see the
  // pydicom JSON test).
  const std::set<std::string> leftOut = {"UN_sequence.dcm", "SC_rgb_jpeg.dcm"};
  int compared = 0;
  for (const std::string& file : CorpusFiles()) {
    if (leftOut.count(std::filesystem::path(file).filename())) continue;
    CommandResult ours = RunDimsekit({"dump", file});
    if (ours.ExitCode != 0) continue;  // a file the toolkit does not read (dump's own tests say why)
    SCOPED_TRACE(file);
    std::vector<std::string> mine = TopLevel(ours.Out), theirs = TopLevel(RunProgram({"dcmdump", "-q", file}, 60).Out);
    const bool encapsulated = Load(file) && Load(file)->GetVR(0x7FE0, 0x0010) &&
                              Load(file)->GetVR(0x7FE0, 0x0010)->SequenceItems;
    for (std::string& element : mine)
      if (encapsulated && element == "(7FE0,0010) OW") element = "(7FE0,0010) OB";
    for (std::string& element : theirs)
      if (element.substr(12) == "??") element = element.substr(0, 12) + "UN";
    EXPECT_EQ(mine, theirs);
    ++compared;
  }
  EXPECT_GT(compared, 40);
}

}  // namespace

}  // namespace dimsekit
