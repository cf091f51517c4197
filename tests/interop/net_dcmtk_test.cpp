// The association engine against DCMTK's storescp and echoscu: this
// toolkit's requester associates, echoes, stores and releases; DCMTK's
// requester associates with this toolkit's acceptor and gets its echo
// answered. Command sets are built by hand here, so only the association
// and P-DATA layers are under test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/acceptor_thread.h"
#include "tests/support/process.h"
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

namespace {

const char* const ApplicationContextName = "1.2.840.10008.3.1.1.1";
const char* const VerificationUID = "1.2.840.10008.1.1";
const char* const CTImageStorageUID = "1.2.840.10008.5.1.4.1.1.2";
// Bounds each wait of these tests: a socket receive, the wait for a port, the polling of a log and
// the run of an acceptor thread.
const int WaitSeconds = 10;
const char* const TestImplicitText = "1.2.840.10008.1.2";

// An association end whose receives give up after WaitSeconds, so a peer that falls silent makes a
// Read fail instead of hanging the test run.
class TimedService : public PDU_Service {
 public:
  TimedService() { Link.SetReceiveTimeout(WaitSeconds); }
};

// Everything a background program printed so far, both streams.
std::string OutputOf(BackgroundProgram& program) { return program.Out() + program.Err(); }

// Waits (bounded) until the program has printed text.
bool WaitForOutput(BackgroundProgram& program, const std::string& text, int seconds = WaitSeconds) {
  // Twenty polls of 50 ms make one second, so the default of 10 seconds allows 200 looks at the
  // log.
  for (int i = 0; i < seconds * 20; ++i) {
    if (OutputOf(program).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The part of DCMTK's -d log between two markers, so assertions on the
// negotiated contexts look at the acceptance only.
std::string Section(const std::string& log, const std::string& begin, const std::string& end) {
  // The result starts with the begin marker and stops before the end marker. The end is searched
  // from the begin marker on, so an earlier end marker cannot cut the section short. A missing
  // begin gives "", and a missing end gives the rest of the log.
  size_t from = log.find(begin);
  if (from == std::string::npos) return "";
  size_t to = log.find(end, from);
  return log.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// Builds a C-ECHO-RQ (0x0030); the caller owns the object. The value 0x0101 in (0000,0800)
// announces that no data set follows, so the peer answers after the command alone.
DICOMCommandObject* EchoRequest(uint16_t messageID) {
  DICOMCommandObject* command = new DICOMCommandObject;
  command->SetString(0x0000, 0x0002, VerificationUID, TypeUI, 0);
  command->SetUInt16(0x0000, 0x0100, 0x0030, TypeUS);
  command->SetUInt16(0x0000, 0x0110, messageID, TypeUS);
  command->SetUInt16(0x0000, 0x0800, 0x0101, TypeUS);
  return command;
}

// The answer to EchoRequest: its command field is the request's with the high bit set (0x0030
// becomes 0x8030). The message ID goes into (0000,0120), the ID being responded to, and not into
// (0000,0110), because that is how the requester matches an answer to its request. Status 0x0000
// reports success. The caller owns the object.
DICOMCommandObject* EchoResponse(uint16_t messageID) {
  DICOMCommandObject* command = new DICOMCommandObject;
  command->SetString(0x0000, 0x0002, VerificationUID, TypeUI, 0);
  command->SetUInt16(0x0000, 0x0100, 0x8030, TypeUS);
  command->SetUInt16(0x0000, 0x0120, messageID, TypeUS);
  command->SetUInt16(0x0000, 0x0800, 0x0101, TypeUS);
  command->SetUInt16(0x0000, 0x0900, 0x0000, TypeUS);
  return command;
}

// Builds a C-STORE-RQ for a CT image; the caller owns it. A value other than 0x0101 in (0000,0800)
// promises a data set, so the caller must write one right after this command or the peer keeps
// waiting for it. The instance UID should be the one the data set carries in (0008,0018).
DICOMCommandObject* StoreRequest(uint16_t messageID, const std::string& instanceUID) {
  DICOMCommandObject* command = new DICOMCommandObject;
  command->SetString(0x0000, 0x0002, CTImageStorageUID, TypeUI, 0);
  command->SetUInt16(0x0000, 0x0100, 0x0001, TypeUS);
  command->SetUInt16(0x0000, 0x0110, messageID, TypeUS);
  command->SetUInt16(0x0000, 0x0700, 0x0000, TypeUS);
  command->SetUInt16(0x0000, 0x0800, 0x0102, TypeUS);
  command->SetString(0x0000, 0x1000, instanceUID.c_str(), TypeUI, 0);
  return command;
}

// A text value of an object without its padding, or "".
std::string TextOf(DICOMObject& object, uint16_t group, uint16_t element) {
  // The text comes back as a buffer this function must free, and null stands for no text. It is
  // copied into a string first, so the buffer can go before the padding is trimmed.
  char* text = object.CopyText(group, element, 64);
  if (!text) return "";
  std::string out(text);
  free(text);
  while (!out.empty() && (out.back() == ' ' || out.back() == '\0')) out.pop_back();
  return out;
}

// dcmdump's lines of the data set part of a file (after "# Dicom-Data-Set"),
// group lengths left out: the encoders of this toolkit and DCMTK differ there.
std::vector<std::string> DataSetLines(const std::string& file) {
  CommandResult dump = RunProgram({"dcmdump", file}, 30);
  std::vector<std::string> lines;
  std::istringstream in(dump.Out);
  std::string line;
  bool inDataSet = false;
  while (std::getline(in, line)) {
    // The flag stays set once the heading is seen, which leaves out the meta header that dcmdump
    // prints first. After that only lines starting with a parenthesis are kept: headings, blank
    // lines and the indented lines of elements nested in sequences drop out.
    if (line.rfind("# Dicom-Data-Set", 0) == 0) inDataSet = true;
    if (!inDataSet || line.empty() || line[0] != '(') continue;
    if (line.find("GroupLength") != std::string::npos) continue;
    lines.push_back(line);
  }
  return lines;
}

// Gives each test its own storescp, with a new folder and a free port, and a helper that
// associates with it. A skip or a fatal failure in SetUp keeps the test body from running, so a
// body can rely on a listening peer.
class StoreSCP : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveProgram("storescp")) GTEST_SKIP() << "storescp is not installed";
    directory_ = MakeTempDir("net-storescp");
    port_ = std::to_string(FreePort());
    ASSERT_TRUE(program_.Start({"storescp", "-d", "-aet", "STORESCP", "-od", directory_, port_}));
    // A started process is not yet a listening one; without this wait the first Connect could be
    // refused.
    ASSERT_TRUE(WaitForPort(std::stoi(port_), WaitSeconds)) << OutputOf(program_);
  }

  // Proposes Verification and CT storage, and returns what Connect returns; the tests take 1 as
  // success. The local title set here is the one the first test looks for in storescp's log.
  int Associate(PDU_Service& requester) {
    requester.SetApplicationContext(UID(ApplicationContextName));
    requester.SetLocalTitle("DIMSEKIT");
    requester.SetRemoteTitle("STORESCP");
    requester.AddAbstractSyntax(UID(VerificationUID));
    requester.AddAbstractSyntax(UID(CTImageStorageUID));
    return requester.Connect("127.0.0.1", port_.c_str());
  }

  std::string directory_;
  // Kept as text because both the command line and Connect take it that way.
  std::string port_;
  BackgroundProgram program_;
};

// Looks at one association from both ends: the requester's return values first, then what storescp
// logged about the proposal and its own acceptance.
TEST_F(StoreSCP, RequesterAssociatesEchoesAndReleasesCleanly) {
  TimedService requester;
  ASSERT_EQ(1, Associate(requester)) << OutputOf(program_);
  // One context for each of the two abstract syntaxes that Associate proposes.
  EXPECT_EQ(2u, requester.NegotiatedContexts.GetSize());

  std::unique_ptr<DICOMCommandObject> request(EchoRequest(1));
  EXPECT_EQ(1, requester.Write(request.get(), UID(VerificationUID)));
  DICOMCommandObject response;
  ASSERT_EQ(1, requester.Read(&response));
  EXPECT_EQ(0x8030, response.GetUInt16(0x0000, 0x0100));
  EXPECT_EQ(1, response.GetUInt16(0x0000, 0x0120));
  EXPECT_EQ(0x0000, response.GetUInt16(0x0000, 0x0900));
  EXPECT_EQ(1, requester.Close());

  // storescp writes its log in its own time, so the release may not be printed yet when Close
  // returns. The log is copied only after that line has appeared, and the checks below all read
  // this one copy.
  ASSERT_TRUE(WaitForOutput(program_, "Association Release")) << OutputOf(program_);
  std::string log = OutputOf(program_);
  EXPECT_EQ(std::string::npos, log.find("Abort")) << log;
  // In storescp's log "Their" means the requester, so these lines show what this toolkit sent in
  // its proposal.
  std::string request_ = Section(log, "BEGIN A-ASSOCIATE-RQ", "END A-ASSOCIATE-RQ");
  EXPECT_NE(std::string::npos, request_.find("Their Implementation Class UID:    1.2.999.7.4112.2.58.6093.17"));
  EXPECT_NE(std::string::npos, request_.find("Their Implementation Version Name: 1.4.16/WIN32"));
  EXPECT_NE(std::string::npos, request_.find("Calling Application Name:    DIMSEKIT"));
  EXPECT_NE(std::string::npos, request_.find("Their Max PDU Receive Size:  131072"));
  std::string accepted = Section(log, "BEGIN A-ASSOCIATE-AC", "END A-ASSOCIATE-AC");
  for (const char* abstract : {"=VerificationSOPClass", "=CTImageStorage"}) {
    size_t at = accepted.find(abstract);
    ASSERT_NE(std::string::npos, at) << abstract << "\n" << accepted;
    // Each context reads "Context ID: n (Accepted)", its abstract syntax and
    // then the accepted transfer syntax.
    size_t context = accepted.rfind("Context ID:", at);
    // Searching backwards from the abstract syntax finds the heading of the context it belongs to;
    // the text between the two holds that context's result.
    ASSERT_NE(std::string::npos, context);
    EXPECT_NE(std::string::npos, accepted.substr(context, at - context).find("(Accepted)")) << abstract;
    // Comparing positions ties the syntax to this context. If it had been accepted with another
    // syntax and only the next context with implicit VR, the first search would land further on
    // than the second and the check would fail.
    EXPECT_EQ(accepted.find("Accepted Transfer Syntax: =LittleEndianImplicit", at),
              accepted.find("Accepted Transfer Syntax:", at))
        << abstract;
  }
}

TEST_F(StoreSCP, StoredCTDataSetEqualsTheSentOneAndHoldsNoFileMetaElements) {
  if (!HaveProgram("dcmdump")) GTEST_SKIP() << "dcmdump is not installed";
  const std::string source = std::string(TEST_DATA_DIR) + "/ct_implicit.dcm";
  TimedService requester;
  std::unique_ptr<DICOMDataObject> data(requester.LoadDICOMFile(source.c_str()));
  ASSERT_NE(nullptr, data) << source;
  // Without a meta group in the loaded object the test would prove nothing about leaving it out.
  ASSERT_NE(nullptr, data->GetVR(0x0002, 0x0010)) << "the loaded file brings its meta group along";
  // A stale meta element that must not reach the peer's data set either.
  data->SetString(0x0002, 0x0016, "STALESOURCE", TypeAE, 1);
  const std::string instance = TextOf(*data, 0x0008, 0x0018);
  ASSERT_FALSE(instance.empty());

  ASSERT_EQ(1, Associate(requester)) << OutputOf(program_);
  // The command names the same instance as the data set, which has to follow it directly on the
  // same abstract syntax.
  std::unique_ptr<DICOMCommandObject> request(StoreRequest(5, instance));
  EXPECT_EQ(1, requester.Write(request.get(), UID(CTImageStorageUID)));
  EXPECT_EQ(1, requester.Write(data.get(), UID(CTImageStorageUID)));
  DICOMCommandObject response;
  ASSERT_EQ(1, requester.Read(&response)) << OutputOf(program_);
  EXPECT_EQ(0x8001, response.GetUInt16(0x0000, 0x0100));
  EXPECT_EQ(0x0000, response.GetUInt16(0x0000, 0x0900)) << OutputOf(program_);
  EXPECT_EQ(1, requester.Close());

  std::string stored;
  // The folder is new and one object was sent, so the loop ends with that object's file; an empty
  // path means nothing was stored.
  for (const auto& entry : std::filesystem::directory_iterator(directory_)) stored = entry.path().string();
  ASSERT_FALSE(stored.empty()) << OutputOf(program_);
  std::vector<std::string> storedLines = DataSetLines(stored);
  EXPECT_EQ(DataSetLines(source), storedLines);
  // A result of 0 from rfind means the line begins with the group 0002 tag. DataSetLines has
  // already cut off the file's own meta header, so such a line would be a meta element that
  // travelled inside the data set.
  for (const std::string& line : storedLines) EXPECT_NE(0u, line.rfind("(0002,", 0)) << line;
  // This dump is searched whole, meta header included, so the stale title must not turn up
  // anywhere in the stored file.
  CommandResult dump = RunProgram({"dcmdump", stored}, 30);
  EXPECT_EQ(std::string::npos, dump.Out.find("STALESOURCE")) << dump.Out;
}

// Here the roles are swapped: echoscu requests, and this toolkit accepts, answers one echo and
// then reads the release.
TEST(EchoSCU, AssociatesWithThisAcceptorAndGetsItsEchoAnswered) {
  if (!HaveProgram("echoscu")) GTEST_SKIP() << "echoscu is not installed";
  const int port = FreePort();
  TimedService acceptor;
  // Starting at -1 tells a step that was never reached from one that returned 0 or 1.
  int listened = -1, requestRead = -1, answered = -1, endRead = -1;
  uint16_t command = 0, messageID = 0;
  // The acceptor needs its own thread because RunProgram holds this one until echoscu has ended.
  // The thread writes the locals above, so they are read only after Join.
  AcceptorThread thread([&] {
    listened = acceptor.Listen(std::to_string(port).c_str());
    if (!listened) return;
    DICOMCommandObject request;
    requestRead = acceptor.Read(&request);
    command = request.GetUInt16(0x0000, 0x0100);
    messageID = request.GetUInt16(0x0000, 0x0110);
    std::unique_ptr<DICOMCommandObject> response(EchoResponse(messageID));
    answered = acceptor.Write(response.get(), UID(VerificationUID));
    DICOMCommandObject none;
    endRead = acceptor.Read(&none);  // the release request
    acceptor.Link.Close();
  }, AcceptorThread::ConnectTo(port), WaitSeconds);
  CommandResult echo;
  if (WaitForPort(port, WaitSeconds)) echo = RunProgram({"echoscu", "-d", "-aec", "DIMSEKIT", "127.0.0.1", std::to_string(port)}, 30);
  thread.Join();

  EXPECT_EQ(0, echo.ExitCode) << echo.Out << echo.Err;
  EXPECT_EQ(1, listened);
  EXPECT_EQ(1, requestRead);
  EXPECT_EQ(0x0030, command);
  EXPECT_EQ(1, answered);
  // The second Read yields 0, not 1, because a release arrived instead of another command.
  EXPECT_EQ(0, endRead);
  std::string log = echo.Out + echo.Err;
  // This log is echoscu's, so "Their" now means this toolkit as the acceptor.
  std::string accepted = Section(log, "Association Parameters Negotiated", "END A-ASSOCIATE-AC");
  EXPECT_NE(std::string::npos, accepted.find("Their Implementation Class UID:    1.2.999.7.4112.2.58.6093.17")) << accepted;
  EXPECT_NE(std::string::npos, accepted.find("Their Implementation Version Name: 1.4.16/WIN32")) << accepted;
  EXPECT_NE(std::string::npos, accepted.find("Their Max PDU Receive Size:  131072")) << accepted;
  EXPECT_NE(std::string::npos, accepted.find("Context ID:        1 (Accepted)")) << accepted;
  EXPECT_NE(std::string::npos, accepted.find("Accepted Transfer Syntax: =LittleEndianImplicit")) << accepted;
  EXPECT_NE(std::string::npos, log.find("Received Echo Response (Success)")) << log;
}

// Pops both objects in step and compares tag, length and value bytes of
// every element, and the items of sequences likewise (a sequence's own
// length depends on how it was encoded); group 0002, group lengths and the
// trailing padding (FFFC,FFFC), which DCMTK drops when it sends, are left
// out. Empty when they match, else the first difference.
std::string CompareElements(DICOMObject& expected, DICOMObject& actual) {
  // Pop hands over each element and takes it out of its object, so skipped elements are freed here
  // and both objects are used up by the comparison.
  auto next = [](DICOMObject& object) {
    std::unique_ptr<VR> vr(object.Pop());
    while (vr && (vr->Group == 0x0002 || vr->Group == 0xFFFC || vr->Element == 0x0000)) vr.reset(object.Pop());
    return vr;
  };
  for (;;) {
    std::unique_ptr<VR> a = next(expected);
    std::unique_ptr<VR> b = next(actual);
    // Both sides running out in the same round is the only way to a match; if one ends earlier,
    // the next branch reports it.
    if (!a && !b) return "";
    std::string difference;
    char tag[32] = "";
    if (a) std::snprintf(tag, sizeof tag, "(%04x,%04x)", a->Group, a->Element);
    if (!a || !b) {
      difference = !a ? "extra element received" : std::string("missing ") + tag;
    } else if (a->Group != b->Group || a->Element != b->Element) {
      difference = std::string("tag differs at ") + tag;
    } else if (a->SequenceItems || b->SequenceItems) {
      // An absent item list counts as zero items, so it equals an empty one.
      uint32_t na = a->SequenceItems ? a->SequenceItems->GetSize() : 0;
      uint32_t nb = b->SequenceItems ? b->SequenceItems->GetSize() : 0;
      if (na != nb) difference = std::string("item count differs at ") + tag;
      // Differing counts have already set the difference, which keeps this loop from starting, so
      // index i is valid on both sides. Differences found deeper gain a prefix per level, as in
      // "in (0008,1140): value differs at (0008,1155)".
      for (uint32_t i = 0; i < na && difference.empty(); ++i) {
        std::string inner = CompareElements(*a->SequenceItems->Get(i), *b->SequenceItems->Get(i));
        if (!inner.empty()) difference = std::string("in ") + tag + ": " + inner;
      }
    } else if (a->Length != b->Length) {
      // Lengths are compared before the bytes, so memcmp never reads past the shorter value; an
      // empty value skips it altogether.
      difference = std::string("length differs at ") + tag;
    } else if (a->Length && std::memcmp(a->Data, b->Data, a->Length) != 0) {
      difference = std::string("value differs at ") + tag;
    }
    if (!difference.empty()) return difference;
  }
}

// storescu sends a real image, and the object decoded by the acceptor is compared element by
// element with the source file.
TEST(StoreSCU, SendsACTImageToThisAcceptorInPDVsOfItsOwnSize) {
  if (!HaveProgram("storescu")) GTEST_SKIP() << "storescu is not installed";
  const std::string source = "/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm";
  if (!std::filesystem::exists(source)) GTEST_SKIP() << "no pydicom sample " << source;
  const int port = FreePort();
  TimedService acceptor;
  // Implicit VR leaves the decoder to tell a sequence of defined length
  // from other data: the dictionary says which tags are sequences.
  RTC dictionary(0, DIMSEKIT_BUILD_DIR "/dd.txt");
  // Attached before the thread starts, since the data set is decoded during its second Read.
  acceptor.AttachDictionary(&dictionary, 0);
  int listened = -1, commandRead = -1, dataRead = -1, answered = -1, endRead = -1;
  DICOMCommandObject command;
  DICOMDataObject data;
  AcceptorThread thread([&] {
    listened = acceptor.Listen(std::to_string(port).c_str());
    if (!listened) return;
    // The command and its data set arrive as two messages and are read into separate objects, in
    // that order.
    commandRead = acceptor.Read(&command);
    dataRead = acceptor.Read(&data);
    auto response = std::make_unique<DICOMCommandObject>();
    response->SetString(0x0000, 0x0002, CTImageStorageUID, TypeUI, 0);
    response->SetUInt16(0x0000, 0x0100, 0x8001, TypeUS);
    // storescu chooses its own message ID, so the answer repeats the one received rather than a
    // fixed number.
    response->SetUInt16(0x0000, 0x0120, command.GetUInt16(0x0000, 0x0110), TypeUS);
    response->SetUInt16(0x0000, 0x0800, 0x0101, TypeUS);
    response->SetUInt16(0x0000, 0x0900, 0x0000, TypeUS);
    answered = acceptor.Write(response.get(), UID(CTImageStorageUID));
    DICOMCommandObject none;
    endRead = acceptor.Read(&none);
    acceptor.Link.Close();
  }, AcceptorThread::ConnectTo(port), WaitSeconds);
  CommandResult store;
  if (WaitForPort(port, WaitSeconds))
    store = RunProgram({"storescu", "-d", "-aec", "DIMSEKIT", "127.0.0.1", std::to_string(port), source}, 30);
  thread.Join();

  EXPECT_EQ(0, store.ExitCode) << store.Out << store.Err;
  EXPECT_EQ(1, listened);
  EXPECT_EQ(1, commandRead);
  EXPECT_EQ(0x0001, command.GetUInt16(0x0000, 0x0100));
  // Fatal, because the checks on the received object below mean nothing if it was not read.
  ASSERT_EQ(1, dataRead);
  EXPECT_EQ(1, answered);
  EXPECT_EQ(0, endRead);
  // The received object learns the transfer syntax it came in.
  EXPECT_EQ(TestImplicitText, TextOf(data, 0x0002, 0x0010));
  // DCMTK fills PDVs up to our advertised maximum (131072, less the PDU
  // and PDV headers).
  std::string log = store.Out + store.Err;
  // The PDU header takes 6 bytes and the PDV header another 6 (length 4, context ID 1, control
  // byte 1), so 131072 - 12 = 131060.
  EXPECT_NE(std::string::npos, log.find("Max Send PDV: 131060")) << log;
  std::unique_ptr<DICOMDataObject> original(acceptor.LoadDICOMFile(source.c_str()));
  ASSERT_NE(nullptr, original);
  // This has to be the last use of both objects, as the comparison empties them. It looks at tags,
  // lengths and bytes but not at the VR, so the transfer syntax of the file need not be the one
  // used on the association.
  EXPECT_EQ("", CompareElements(*original, data));
}

}  // namespace

}  // namespace dimsekit
