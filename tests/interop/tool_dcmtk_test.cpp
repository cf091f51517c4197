// The dicom program against DCMTK on 127.0.0.1: DCMTK's clients against the
// dicom servers, the dicom clients against DCMTK's storage and query/retrieve
// servers. Each test is skipped when its DCMTK program is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/tool/output_text.h"
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/rtc.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

using namespace outputtext;

namespace {

const std::string Samples = "/usr/lib/python3/dist-packages/pydicom/data/test_files";
// An exit status keeps only its low eight bits, so 10000 (2710H) reaches the parent process as
// 10H, which is 16.
const int ServerExitSeenByShell = 10000 & 0xFF;

// GTEST_SKIP returns from the function it stands in, so these macros belong directly in a test
// body, before any server is started; in a helper they would end only the helper.
#define REQUIRE_PROGRAM(program) \
  if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed"
// CT_small.dcm stands for the whole sample set; the other sample files are not looked for one by
// one.
#define REQUIRE_SAMPLES() \
  if (!std::filesystem::exists(Samples + "/CT_small.dcm")) GTEST_SKIP() << "pydicom sample files are not installed"

// A program in the background listening on port.
bool StartListening(BackgroundProgram& program, const std::vector<std::string>& command, int port,
                    const std::string& directory = "") {
  // The port is waited for only if the program started, so false means either that it did not
  // start or that its port did not open in time.
  return program.Start(command, directory) && WaitForPort(port, 10);
}

bool StartDicomServer(BackgroundProgram& server, const std::vector<std::string>& options, int port) {
  std::vector<std::string> command = {DICOM_BINARY};
  command.insert(command.end(), options.begin(), options.end());
  // The port goes last: {"-se", "-1"} with port 5000 runs the binary with "-se -1 5000".
  command.push_back(std::to_string(port));
  return StartListening(server, command, port);
}

// ---- DCMTK clients against the dicom servers ----

TEST(ToolDcmtk, EchoscuAgainstTheSingleEchoServer) {
  REQUIRE_PROGRAM("echoscu");
  int port = FreePort();
  BackgroundProgram server;
  ASSERT_TRUE(StartDicomServer(server, {"-se", "-1"}, port));
  CommandResult echo = RunProgram({"echoscu", "-v", "127.0.0.1", std::to_string(port)}, 60);
  // The echo server releases the association itself right after its answer,
  // which echoscu reports as a failed release of its own; the echo succeeded.
  EXPECT_NE((echo.Out + echo.Err).find("Received Echo Response (Success)"), std::string::npos) << echo.Err;
  // The server has to end by itself after its one association, as nothing here stops it. The exit
  // code means something only after that, hence ASSERT.
  ASSERT_TRUE(server.Wait(20));
  EXPECT_EQ(server.ExitCode(), 1);
}

TEST(ToolDcmtk, EchoscuAgainstTheSingleCombinedServer) {
  REQUIRE_PROGRAM("echoscu");
  int port = FreePort();
  BackgroundProgram server;
  ASSERT_TRUE(StartDicomServer(server, {"-sc", "-1"}, port));
  CommandResult echo = RunProgram({"echoscu", "-v", "127.0.0.1", std::to_string(port)}, 60);
  // Unlike the echo server test, this one also needs exit code 0 from echoscu, so the release has
  // to succeed as well as the echo.
  EXPECT_EQ(echo.ExitCode, 0) << echo.Err;
  EXPECT_NE((echo.Out + echo.Err).find("Received Echo Response (Success)"), std::string::npos);
  ASSERT_TRUE(server.Wait(20));
  EXPECT_EQ(server.ExitCode(), ServerExitSeenByShell);
}

// Implicit, explicit little and explicit big endian sources on one association.
const std::vector<std::string> ThreeSyntaxes = {Samples + "/MR_small_implicit.dcm", Samples + "/MR_small.dcm",
                                                Samples + "/MR_small_bigendian.dcm"};

// The parameter is the server's mode option, so one test body covers both servers that accept
// stores.
class StorescuAgainst : public ::testing::TestWithParam<const char*> {};

TEST_P(StorescuAgainst, EveryStoreIsAnsweredWithSuccess) {
  REQUIRE_PROGRAM("storescu");
  REQUIRE_SAMPLES();
  int port = FreePort();
  BackgroundProgram server;
  ASSERT_TRUE(StartDicomServer(server, {GetParam(), "-1"}, port));
  std::vector<std::string> command = {"storescu", "-v", "127.0.0.1", std::to_string(port)};
  // All files go into one storescu call because the server started with "-1" is expected to end
  // after a single association.
  command.insert(command.end(), ThreeSyntaxes.begin(), ThreeSyntaxes.end());
  CommandResult store = RunProgram(command, 120);
  std::string log = store.Out + store.Err;
  EXPECT_EQ(store.ExitCode, 0) << log;
  // One success line per file, three here, so a file that was never sent cannot hide behind the
  // others.
  EXPECT_EQ(Count(log, "Received Store Response (Success)"), ThreeSyntaxes.size()) << log;
  ASSERT_TRUE(server.Wait(20));
  EXPECT_EQ(server.ExitCode(), ServerExitSeenByShell);
}

INSTANTIATE_TEST_SUITE_P(Servers, StorescuAgainst, ::testing::Values("-ss", "-sc"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // The character at index 2 tells the options apart: "-ss" gives
                           // StoreServer and "-sc" gives CombinedServer. Any further option
                           // without an 's' there would also be named CombinedServer, and gtest
                           // needs distinct names.
                           return std::string(info.param[2] == 's' ? "StoreServer" : "CombinedServer");
                         });

// The repeating store server keeps its port open between associations:
// storescu runs one right after another, then five at once, and every store
// is answered with success.
TEST(ToolDcmtk, StorescuBackToBackAndConcurrentAgainstTheRepeatingStoreServer) {
  REQUIRE_PROGRAM("storescu");
  REQUIRE_SAMPLES();
  int port = FreePort();
  BackgroundProgram server;
  // No "-1" here: the same server process has to last through all 14 associations, nine in turn
  // and five together.
  ASSERT_TRUE(StartDicomServer(server, {"-ss"}, port));
  const std::vector<std::string> command = {"storescu", "-v", "127.0.0.1", std::to_string(port),
                                            Samples + "/CT_small.dcm"};
  for (int run = 1; run <= 9; ++run) {
    CommandResult store = RunProgram(command, 60);
    std::string log = store.Out + store.Err;
    EXPECT_EQ(store.ExitCode, 0) << "back-to-back run " << run << ": " << log;
    EXPECT_EQ(Count(log, "Received Store Response (Success)"), 1u) << "back-to-back run " << run;
  }
  // Held by pointer, so that each running program keeps its address while the vector grows.
  std::vector<std::unique_ptr<BackgroundProgram>> senders;
  for (int run = 1; run <= 5; ++run) {
    senders.emplace_back(new BackgroundProgram);
    // All five are started before the first is waited for; waiting inside this loop would turn it
    // into five more back-to-back runs.
    ASSERT_TRUE(senders.back()->Start(command));
  }
  for (size_t run = 0; run < senders.size(); ++run) {
    ASSERT_TRUE(senders[run]->Wait(120)) << "concurrent run " << run + 1;
    std::string log = senders[run]->Out() + senders[run]->Err();
    EXPECT_EQ(senders[run]->ExitCode(), 0) << "concurrent run " << run + 1 << ": " << log;
    EXPECT_EQ(Count(log, "Received Store Response (Success)"), 1u) << "concurrent run " << run + 1;
  }
  // Catches a server that answered every store and ended afterwards.
  EXPECT_TRUE(server.Running());
}

// ---- dicom clients against storescp ----

TEST(ToolDcmtk, EchoClientAgainstStorescp) {
  REQUIRE_PROGRAM("storescp");
  int port = FreePort();
  std::string dir = MakeTempDir("storescp");
  BackgroundProgram storescp;
  ASSERT_TRUE(StartListening(storescp, {"storescp", "-od", dir, std::to_string(port)}, port));
  CommandResult echo = RunProgram({DICOM_BINARY, "-l:DICOM", "-r:STORESCP", "127.0.0.1", std::to_string(port)}, 60);
  // The dicom client reports success with 1, not with 0.
  EXPECT_EQ(echo.ExitCode, 1) << echo.Err;
  EXPECT_NE(echo.Out.find("A-ASSOCIATE-RQ Packet Dump\n\n"), std::string::npos) << echo.Out;
  EXPECT_NE(echo.Out.find("A-ASSOCIATE-AC Packet Dump\n\n"), std::string::npos);
  EXPECT_NE(echo.Out.find("\tNumber of Accepted Presentation Contexts: 1\n"), std::string::npos);
  // 32816 is 8030H, the C-ECHO response: the request code 0030H with the response bit 8000H set.
  EXPECT_NE(echo.Out.find("(0000, 0100, 02, US, CommandField) 32816 \n"), std::string::npos);
  EXPECT_NE(echo.Out.find("(0000, 0900, 02, US, Status) 0 \n"), std::string::npos);
  EXPECT_NE(echo.Err.find("Sending CEcho-RQ 1\n"), std::string::npos);
}

// An owning copy of one element that outlives the object it was read from. It has no field for the
// value representation, so two files that differ only in that still compare equal.
struct Element {
  uint16_t Group, Number;
  std::string Value;
  std::vector<std::vector<Element>> Items;
  // Comparing Items calls this operator again for the nested elements, so items are compared to
  // their full depth and in their order.
  bool operator==(const Element& other) const {
    return Group == other.Group && Number == other.Number && Value == other.Value && Items == other.Items;
  }
};

// Every element of object outside the file meta group, with its items;
// group lengths left out, since they are derived from the rest.
std::vector<Element> Elements(DICOMObject* object) {
  std::vector<Element> elements;
  // Pop takes elements out, so the object is empty afterwards, and so is each item the recursion
  // below has visited.
  while (std::unique_ptr<VR> vr{object->Pop()}) {
    // The receiver writes a file meta group of its own, so group 0002 could differ even after a
    // faithful transfer.
    if (vr->Group != 0x0002 && vr->Element != 0x0000) {
      Element element{vr->Group, vr->Element, "", {}};
      // Copied by length and not as a C string, since binary values may contain zero bytes. An
      // element without data keeps the empty string.
      if (vr->Data) element.Value.assign(static_cast<const char*>(vr->Data), vr->Length);
      if (vr->SequenceItems)
        for (uint32_t i = 0; i < vr->SequenceItems->GetSize(); ++i)
          element.Items.push_back(Elements(vr->SequenceItems->Get(i)));
      elements.push_back(element);
    }
  }
  return elements;
}

// Gives the shape of an element and not its bytes, for example "(300a,00b0) 0 bytes [(300a,00c0) 2
// bytes; ]". Two elements that differ only in content therefore print alike.
std::string Describe(const Element& element) {
  char tag[32];
  std::snprintf(tag, sizeof tag, "(%04x,%04x) ", element.Group, element.Number);
  std::string text = tag + std::to_string(element.Value.size()) + " bytes";
  for (const std::vector<Element>& item : element.Items) {
    text += " [";
    for (const Element& inner : item) text += Describe(inner) + "; ";
    text += "]";
  }
  return text;
}

// Loaded with the program's dictionary, so that defined-length sequences of
// implicit VR files are read as sequences too.
std::vector<Element> LoadElements(const std::string& path) {
  // Static, so the dictionary file is read once for all loads and the dictionary outlives each
  // codec it is attached to.
  static RTC dictionary(1, DIMSEKIT_BUILD_DIR "/dd.txt");
  PDU_Service codec;
  codec.AttachDictionary(&dictionary, 0);
  std::unique_ptr<DICOMDataObject> object(codec.LoadDICOMFile(path.c_str()));
  // A failed load looks like a file without elements; the caller has to tell the two apart.
  if (!object) return {};
  std::vector<Element> elements = Elements(object.get());
  codec.DetachDictionary();
  return elements;
}

class SendToStorescp : public ::testing::TestWithParam<const char*> {};

TEST_P(SendToStorescp, StoredFileEqualsTheOriginalElementForElement) {
  REQUIRE_PROGRAM("storescp");
  REQUIRE_SAMPLES();
  std::string original = Samples + "/" + GetParam();
  int port = FreePort();
  std::string dir = MakeTempDir("storescp");
  BackgroundProgram storescp;
  // Bit-preserving, so that storescp writes the data set as it arrived
  // (it would otherwise drop trailing padding).
  ASSERT_TRUE(StartListening(storescp, {"storescp", "+B", "-od", dir, std::to_string(port)}, port));
  CommandResult send = RunProgram({DICOM_BINARY, "-t", original, "127.0.0.1", std::to_string(port)}, 60);
  EXPECT_EQ(send.ExitCode, 1);
  EXPECT_EQ(send.Err, "");
  // Stopped before the directory is read, so that storescp is no longer writing into it.
  storescp.Stop();
  std::vector<std::string> stored;
  // storescp chooses the file name, so the directory is listed instead of opening a known path.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) stored.push_back(entry.path().string());
  ASSERT_EQ(stored.size(), 1u);
  std::vector<Element> expected = LoadElements(original);
  // Without this check, two failed loads would give two empty lists and pass as equal.
  ASSERT_FALSE(expected.empty());
  std::vector<Element> received = LoadElements(stored[0]);
  // Fatal, because the loop below indexes both lists by the size of the expected one.
  ASSERT_EQ(received.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(received[i] == expected[i]) << Describe(expected[i]) << " arrived as " << Describe(received[i]);
}

INSTANTIATE_TEST_SUITE_P(Files, SendToStorescp, ::testing::Values("CT_small.dcm", "MR_small_implicit.dcm", "rtplan.dcm"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           // gtest accepts only letters, digits and underscores in names, so the
                           // name stops at the first dot: "rtplan.dcm" becomes "rtplan".
                           for (const char* c = info.param; *c && *c != '.'; ++c) name += std::isalnum(*c) ? *c : '_';
                           return name;
                         });

// ---- dicom find and move clients against dcmqrscp ----

class AgainstDcmqrscp : public ::testing::Test {
 protected:
  // Builds a two-file archive, indexes it and only then starts the server on it. A skip or a fatal
  // failure in here keeps the test body from running.
  void SetUp() override {
    if (!HaveProgram("dcmqrscp") || !HaveProgram("dcmqridx")) GTEST_SKIP() << "dcmqrscp is not installed";
    if (!std::filesystem::exists(Samples + "/CT_small.dcm")) GTEST_SKIP() << "pydicom sample files are not installed";
    std::string dir = MakeTempDir("dcmqrscp");
    std::string database = dir + "/db";
    std::filesystem::create_directory(database);
    std::vector<std::string> index = {"dcmqridx", database};
    for (const char* file : {"CT_small.dcm", "MR_small.dcm"}) {
      std::string copy = database + "/" + file;
      // Copies, so that the index points into the temporary archive and the installed samples stay
      // untouched.
      std::filesystem::copy_file(Samples + "/" + file, copy);
      index.push_back(copy);
    }
    ASSERT_EQ(RunProgram(index, 60).ExitCode, 0);
    std::string config = dir + "/dcmqrscp.cfg";
    // HostTable ties the title ME to StorePort on this machine, which is where the archive sends a
    // move addressed to ME. AETable offers the database under the title COMMON.
    ASSERT_TRUE(WriteFile(config, "NetworkTCPPort  = " + std::to_string(QueryPort) +
                                      "\nMaxPDUSize      = 16384\nMaxAssociations = 16\n"
                                      "HostTable BEGIN\nme = (ME, 127.0.0.1, " + std::to_string(StorePort) +
                                      ")\nHostTable END\nVendorTable BEGIN\nVendorTable END\n"
                                      "AETable BEGIN\nCOMMON " + database + " RW (200, 1024mb) ANY\nAETable END\n"));
    ASSERT_TRUE(StartListening(Archive, {"dcmqrscp", "--single-process", "-c", config}, QueryPort));
  }
  // Both ports are chosen when the fixture is constructed, before SetUp writes them into the
  // configuration. Nothing here listens on StorePort until a test starts a server on it.
  int QueryPort = FreePort();
  int StorePort = FreePort();
  BackgroundProgram Archive;
};

TEST_F(AgainstDcmqrscp, FindClientPrintsEveryPatientID) {
  CommandResult find =
      RunProgram({DICOM_BINARY, "-f", "-l:ME", "-r:COMMON", "127.0.0.1", std::to_string(QueryPort), "STUDY"}, 60);
  EXPECT_EQ(find.ExitCode, 1) << find.Err;
  EXPECT_NE(find.Out.find("(0010, 0020, 04, LO, PatientID) \"1CT1\"\n"), std::string::npos) << find.Out;
  EXPECT_NE(find.Out.find("(0010, 0020, 04, LO, PatientID) \"4MR1\"\n"), std::string::npos);
  // "STUDY" has five characters and is padded to six, hence the 06 and the trailing space. Two
  // matches are expected, one for each indexed file.
  EXPECT_EQ(Count(find.Out, "(0008, 0052, 06, CS, QueryRetrieveLevel) \"STUDY \"\n"), 2u);
}

TEST_F(AgainstDcmqrscp, MoveClientMovesAStudyToTheStoreServer) {
  BackgroundProgram receiver;
  // The receiver has to listen before the move is requested, because the archive opens its own
  // association to it while the move runs.
  ASSERT_TRUE(StartDicomServer(receiver, {"-ss"}, StorePort));
  CommandResult move = RunProgram(
      {DICOM_BINARY, "-m", "-l:ME", "-r:COMMON", "127.0.0.1", std::to_string(QueryPort), "STUDY", "4MR1"}, 60);
  EXPECT_EQ(move.ExitCode, 1) << move.Err;
  EXPECT_EQ(move.Err, "C-Move-Rsp: (1) Images sent/ (0) Image to go\nC-Move 1 Complete\n");
}

TEST_F(AgainstDcmqrscp, MoveToAnUnknownDestinationPrintsTheErrorCode) {
  // NOBODY has no entry in the archive's HostTable, so the archive cannot turn the title into an
  // address.
  CommandResult move = RunProgram(
      {DICOM_BINARY, "-m", "-l:NOBODY", "-r:COMMON", "127.0.0.1", std::to_string(QueryPort), "STUDY", "4MR1"}, 60);
  EXPECT_EQ(move.ExitCode, 0);
  // a801H is 43009 in decimal, the DICOM status for an unknown move destination.
  EXPECT_EQ(move.Err, "Remote DICOM Error code a801 (43009)\n");
}

}  // namespace

}  // namespace dimsekit
