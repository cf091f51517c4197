// The dicom gateway as a faithful relay between independent peers: DCMTK's
// clients and servers, python3-odil scripts (a strict archive that fails
// every store on another class's context, a client that leaves in the
// middle of a data set) and scripted remotes where a peer must answer with
// chosen statuses or wait for a C-CANCEL-RQ.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/tool/gateway_peer.h"
#include "tests/tool/output_text.h"
#include <dimsekit/platform/socket_posix.h>

namespace dimsekit {

using namespace gatewaytest;
using namespace outputtext;

namespace {

// A full path, so that the import probe and the scripts use the same interpreter whatever PATH
// says.
const std::string Python = "/usr/bin/python3";
// Ends in a slash, as Samples does, because file names are appended to it directly.
const std::string Scripts = DIMSEKIT_SOURCE_DIR "/tests/interop/odil/";
const std::string Samples = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";
const std::string CTFile = TEST_DATA_DIR "/ct_implicit.dcm";
const char* const CTClass = "1.2.840.10008.5.1.4.1.1.2";
const char* const MRClass = "1.2.840.10008.5.1.4.1.1.4";
const char* const RTPlanClass = "1.2.840.10008.5.1.4.1.1.481.5";
const char* const SecondaryCaptureClass = "1.2.840.10008.5.1.4.1.1.7";
// How long a peer waits for the other side before it calls the wait a hang.
const int Deadline = 10;

// The list differs from that of the other gateway tests: movescu is needed for the cancel case,
// echoscu and dcmqrscp are not.
bool HaveDCMTK() {
  for (const char* program : {"storescu", "storescp", "findscu", "movescu", "dcmodify"})
    if (!HaveProgram(program)) return false;
  return true;
}

// Why the odil peers cannot run here; empty when they can.
std::string MissingOdil() {
  // Starting an interpreter is slow, so the static runs the import probe once per process and
  // later calls reuse the answer.
  static const bool haveOdil = RunProgram({Python, "-c", "import odil"}, 30).ExitCode == 0;
  if (!haveOdil) return "python3-odil is not installed for " + Python;
  for (const char* sample : {"MR_small.dcm", "rtplan.dcm"})
    if (!std::filesystem::exists(Samples + sample)) return "pydicom sample files are not installed";
  return "";
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave only the helper and the test would go on.
#define REQUIRE_DCMTK() \
  if (!HaveDCMTK()) GTEST_SKIP() << "DCMTK is not installed"
// The reason is computed once, in the if's own scope, and becomes the skip message.
#define REQUIRE_ODIL() \
  if (std::string missing = MissingOdil(); !missing.empty()) GTEST_SKIP() << missing

// A copy of the CT sample made into another class with its own instance.
std::string CopyAsClass(const std::string& directory, const std::string& sopClass, const std::string& instance) {
  // Only the class and instance UIDs change; the rest of the data set stays that of the CT sample.
  // The file is named after the instance, so a second copy with the same instance in one directory
  // replaces the first.
  std::string path = directory + "/" + instance + ".dcm";
  // Failure is reported as an empty path, which callers must check before they hand it to
  // storescu.
  if (!WriteFile(path, ReadFile(CTFile))) return "";
  CommandResult modify = RunProgram(
      {"dcmodify", "-nb", "-m", "(0008,0016)=" + sopClass, "-m", "(0008,0018)=" + instance, path});
  return modify.ExitCode == 0 ? path : "";
}

// Waits until text stands in what program printed on standard error.
bool WaitForErr(BackgroundProgram& program, const std::string& text) {
  // Deadline is in seconds: 10 * 20 polls of 50 ms make about ten seconds. A timeout gives false,
  // not a test failure, so the caller can clean up first.
  for (int i = 0; i < Deadline * 20; ++i) {
    if (program.Err().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The same wait on standard output. The text may stand anywhere in the output so far, so a line
// printed before the call satisfies it at once.
bool WaitForOut(BackgroundProgram& program, const std::string& text) {
  for (int i = 0; i < Deadline * 20; ++i) {
    if (program.Out().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The strict archive script on a free port, serving count associations.
bool StartStrictArchive(BackgroundProgram& archive, int& port, int count) {
  // port is an output, set before the script starts. count has to equal the number of associations
  // the test opens, because archive.Wait counts on the script ending by itself after the last one.
  // Only the three classes passed here are accepted.
  port = FreePort();
  return archive.Start({Python, "-B", Scripts + "gateway_strict_store.py", std::to_string(port), std::to_string(count),
                        CTClass, MRClass, RTPlanClass}) &&
         WaitForPort(port, 10);
}

// All files of one command travel on one association, in the order given. The tests read the
// response statuses from the log, which is why -v is there.
std::vector<std::string> StorescuCommand(int port, const std::vector<std::string>& files) {
  std::vector<std::string> command = {"storescu", "-v", "-aet", "SCU", "-aec", "ARCHIVE", "127.0.0.1",
                                      std::to_string(port)};
  command.insert(command.end(), files.begin(), files.end());
  return command;
}

TEST(GatewayInterop, ThreeClassesOnOneAssociationReachAStrictArchiveAndARefusedOneIsAnswered) {
  REQUIRE_DCMTK();
  REQUIRE_ODIL();
  std::string work = MakeTempDir("gateway-classes");
  std::string secondaryCapture = CopyAsClass(work, SecondaryCaptureClass, "1.2.826.0.1.3680043.9.7778.7");
  ASSERT_FALSE(secondaryCapture.empty());
  BackgroundProgram archive;
  int archivePort = 0;
  ASSERT_TRUE(StartStrictArchive(archive, archivePort, 1));
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(archivePort));

  CommandResult store = RunProgram(
      StorescuCommand(gateway.ListenPort, {CTFile, Samples + "MR_small.dcm", Samples + "rtplan.dcm", secondaryCapture}),
      60);
  // The script ends after its one association, so waiting for it shows that the release got
  // through and makes its output complete before it is read.
  ASSERT_TRUE(archive.Wait(Deadline)) << "the archive's association did not end";
  gateway.Stop();

  std::string log = store.Out + store.Err;
  std::string atArchive = archive.Out();
  for (const char* sopClass : {CTClass, MRClass, RTPlanClass})
    EXPECT_EQ(Count(atArchive, std::string("stored ") + sopClass + " "), 1u) << sopClass << "\n" << atArchive;
  EXPECT_EQ(Count(atArchive, "wrong context"), 0u) << atArchive;
  EXPECT_EQ(Count(atArchive, "released"), 1u) << atArchive;
  // The class the archive refused was answered by the gateway (storescu
  // stops at a failure, so it comes last here; the relay going on after it
  // is the tool tests' part).
  EXPECT_NE(log.find("Received Store Response (Refused: SOPClassNotSupported)"), std::string::npos) << log;
  // The refused store is logged too, but ends in 0 where the relayed ones end in 1.
  EXPECT_EQ(Lines(gateway.Program.Err()), (std::vector<std::string>{"Forwarding CSTORE-RQ 1", "Forwarding CSTORE-RQ 1",
                                                                     "Forwarding CSTORE-RQ 1", "Forwarding CSTORE-RQ 0"}));
}

// A remote that answers the stores of one association with statuses, in
// turn, and records what reached it.
ScriptedRemote::Script AnswerStoresWith(const std::vector<uint16_t>& statuses, std::vector<std::string>& instances,
                                        bool& released) {
  // The three arguments are captured by reference and used while the remote runs, so they must
  // outlive it; a temporary list of statuses would not. Results may be read only after Join.
  return [&statuses, &instances, &released](PDU_Service& service) {
    for (uint16_t status : statuses) {
      Message request;
      bool read = ReadMessage(service, request);
      if (read) {
        std::string instance = request.Data ? ValueOf(request.Data, 0x0008, 0x0018) : "";
        // A UID of odd length is padded with a zero byte, which would spoil the comparison with
        // plain text. Without a zero byte find gives npos, and substr keeps the whole string.
        instances.push_back(instance.substr(0, instance.find('\0')));
        // The answer repeats the request's SOP class and message ID, by which the client matches
        // it to its store; false announces that no data set follows.
        CommandSet response =
            Response(0x0001, ValueOf(request.Command, 0x0000, 0x0002), request.Command->GetUInt16(0x0000, 0x0110),
                     status, false);
        PushBytes(response.get(), 0x0000, 0x1000, ValueOf(request.Command, 0x0000, 0x1000));
        // The response must go back on the presentation context the request came on.
        service.Write(response.get(), static_cast<uint8_t>(request.CommandContext));
      }
      // When a request cannot be read the script ends early and released keeps the caller's false,
      // so a broken relay shows in the test.
      if (!read) return;
    }
    std::vector<Message> rest;
    released = ReadUntilReleased(service, rest);
  };
}

TEST(GatewayInterop, WarningsReachStorescuAndEveryImageArrives) {
  REQUIRE_DCMTK();
  std::string work = MakeTempDir("gateway-warnings");
  std::vector<std::string> files;
  for (int i = 1; i <= 3; ++i)
    files.push_back(CopyAsClass(work, CTClass, "1.2.826.0.1.3680043.9.7779." + std::to_string(i)));
  for (const std::string& file : files) ASSERT_FALSE(file.empty());
  // One status for each file: two from the 0xBxxx warning range and 0x0107, which lies outside it.
  const std::vector<uint16_t> statuses = {0xB000, 0x0107, 0xB007};
  std::vector<std::string> instances;
  bool released = false;
  ScriptedRemote remote(AnswerStoresWith(statuses, instances, released));
  ASSERT_TRUE(remote.Start());
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(remote.Port()));

  CommandResult store = RunProgram(StorescuCommand(gateway.ListenPort, files), 60);
  // Join comes before the checks because the script fills instances and released while it runs.
  remote.Join();
  gateway.Stop();

  // storescu stops at a failure, so three instances in sending order also show that no status
  // turned into one on the way.
  EXPECT_EQ(instances, (std::vector<std::string>{"1.2.826.0.1.3680043.9.7779.1", "1.2.826.0.1.3680043.9.7779.2",
                                                 "1.2.826.0.1.3680043.9.7779.3"}));
  EXPECT_TRUE(released) << store.Out << store.Err;
  std::string log = store.Out + store.Err;
  // storescu has no name for 0x0107 and prints the number, which shows that the gateway passed it
  // on unchanged.
  for (const char* answer : {"Response (Warning: CoercionOfDataElements)", "Response (Unknown Status: 0x107)",
                             "Response (Warning: DataSetDoesNotMatchSOPClass)"})
    EXPECT_NE(log.find(answer), std::string::npos) << answer << "\n" << log;
  EXPECT_EQ(Count(gateway.Program.Err(), "Forwarding CSTORE-RQ 1\n"), 3u);
}

// The options in extra stand ahead of the keys, and host and port come last. PatientID has no
// value, so it is asked for and does not filter.
std::vector<std::string> FindscuCommand(int port, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> command = {"findscu", "-v", "-S", "-aet", "SCU", "-aec", "ARCHIVE"};
  command.insert(command.end(), extra.begin(), extra.end());
  for (const char* key : {"QueryRetrieveLevel=STUDY", "PatientID"}) {
    command.push_back("-k");
    command.push_back(key);
  }
  command.push_back("127.0.0.1");
  command.push_back(std::to_string(port));
  return command;
}

TEST(GatewayInterop, EveryMatchPendingWithAWarningReachesFindscu) {
  REQUIRE_DCMTK();
  bool released = false;
  ScriptedRemote remote([&](PDU_Service& service) {
    Message request;
    if (ReadMessage(service, request)) {
      uint8_t context = static_cast<uint8_t>(request.CommandContext);
      uint16_t id = request.Command->GetUInt16(0x0000, 0x0110);
      for (int i = 0; i < 3; ++i) {
        // 0xFF01 is the pending status that warns of unsupported optional keys. Each such response
        // announces a data set, so the match has to follow it at once on the same context.
        SendOn(service, Response(0x0020, StudyRootFind, id, 0xFF01, true), context);
        DataSet match = Identifier("PAT" + std::to_string(i));
        service.Write(match.get(), context);
      }
      // The final success carries no data set and ends the query; only then does findscu release
      // the association.
      SendOn(service, Response(0x0020, StudyRootFind, id, 0x0000, false), context);
      std::vector<Message> rest;
      released = ReadUntilReleased(service, rest);
    }
  });
  ASSERT_TRUE(remote.Start());
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(remote.Port()));

  CommandResult find = RunProgram(FindscuCommand(gateway.ListenPort), 60);
  remote.Join();
  gateway.Stop();

  std::string log = find.Out + find.Err;
  EXPECT_EQ(find.ExitCode, 0) << log;
  for (int i = 1; i <= 3; ++i) {
    // findscu counts from 1 and the identifiers from 0, so response 2 belongs to PAT1. The
    // parenthesis is left open because the warning status prints more after the word Pending.
    EXPECT_NE(log.find("Find Response: " + std::to_string(i) + " (Pending"), std::string::npos) << log;
    EXPECT_NE(log.find("[PAT" + std::to_string(i - 1) + "]"), std::string::npos) << log;
  }
  EXPECT_EQ(log.find("Find Response: 4 (Pending"), std::string::npos) << log;
  EXPECT_TRUE(released);
}

// A C-FIND or C-MOVE from DCMTK cancelled after its first response.
struct CancelCase {
  const char* Name;
  uint16_t Field;
  const char* SOPClass;
  // Copied in the test before the port is appended, since the gateway's port is known only once it
  // has started.
  std::vector<std::string> Command;  // without the port
};

// GoogleTest finds this function by argument-dependent lookup and prints the row's name in place
// of its raw bytes.
void PrintTo(const CancelCase& row, std::ostream* out) { *out << row.Name; }

class GatewayInteropCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(GatewayInteropCancel, RemoteSeesTheCancelBeforeItsLastResponseAndBothAssociationsEnd) {
  REQUIRE_DCMTK();
  const CancelCase& row = GetParam();
  bool cancelBeforeFinal = false;
  bool released = false;
  ScriptedRemote remote([&](PDU_Service& service) {
    Message request;
    bool read = ReadMessage(service, request);
    uint8_t context = static_cast<uint8_t>(request.CommandContext);
    uint16_t id = read ? request.Command->GetUInt16(0x0000, 0x0110) : 0;
    if (!read) return;
    // A pending C-FIND response (0x0020) brings a match as its data set; a pending C-MOVE response
    // brings counters in the command instead.
    bool withData = row.Field == 0x0020;
    CommandSet pending = Response(row.Field, row.SOPClass, id, 0xFF00, withData);
    if (!withData) {
      PushUS(pending.get(), 0x0000, 0x1020, 5);  // remaining sub-operations
      // One sub-operation completed; the two counters after it, failed and warning, are zero.
      PushUS(pending.get(), 0x0000, 0x1021, 1);
      PushUS(pending.get(), 0x0000, 0x1022, 0);
      PushUS(pending.get(), 0x0000, 0x1023, 0);
    }
    service.Write(pending.get(), context);
    if (withData) {
      DataSet match = Identifier("PAT1");
      service.Write(match.get(), context);
    }
    Message cancel;
    // Input that is already waiting is read at once; otherwise the socket is given Deadline
    // seconds. If nothing comes, the script goes on, so a lost cancel shows as a false flag and
    // not as a hang.
    if (service.IncomingWaiting() || PlatformWaitReadable(service.Link.DataSocket, Deadline) > 0) {
      // A C-CANCEL-RQ (0x0FFF) names the operation it ends in (0000,0120). It counts only if that
      // is the ID of the request and it came on the same context.
      if (ReadMessage(service, cancel))
        cancelBeforeFinal = cancel.Field() == 0x0FFF && cancel.Command->GetUInt16(0x0000, 0x0120) == id &&
                            cancel.CommandContext == context;
    }
    // The final status 0xFE00, cancelled, goes out only after the attempt to read the cancel,
    // which is what fixes the order the test checks.
    SendOn(service, Response(row.Field, row.SOPClass, id, 0xFE00, false), context);
    std::vector<Message> rest;
    released = ReadUntilReleased(service, rest);
  });
  ASSERT_TRUE(remote.Start());
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(remote.Port()));

  std::vector<std::string> command = row.Command;
  command.push_back(std::to_string(gateway.ListenPort));
  CommandResult client = RunProgram(command, 60);
  remote.Join();
  gateway.Stop();

  EXPECT_TRUE(cancelBeforeFinal) << client.Out << client.Err;
  EXPECT_TRUE(released) << "the client's release reached the remote\n" << client.Out << client.Err;
  EXPECT_EQ(Count(gateway.Program.Err(), "Forwarding CCANCEL-RQ 1\n"), 1u) << gateway.Program.Err();
}

// --cancel 1 makes both clients cancel after the first response, so one pending response is
// enough. The remote performs no sub-operations, so the move destination ELSEWHERE need not exist.
INSTANTIATE_TEST_SUITE_P(
    Clients, GatewayInteropCancel,
    ::testing::Values(CancelCase{"findscu", 0x0020, StudyRootFind,
                                 {"findscu", "-S", "--cancel", "1", "-aet", "SCU", "-aec", "ARCHIVE", "-k",
                                  "QueryRetrieveLevel=STUDY", "-k", "PatientID", "127.0.0.1"}},
                      CancelCase{"movescu", 0x0021, StudyRootMove,
                                 {"movescu", "-S", "--cancel", "1", "-aet", "SCU", "-aec", "ARCHIVE", "-aem",
                                  "ELSEWHERE", "-k", "QueryRetrieveLevel=STUDY", "-k", "StudyInstanceUID=1.2.3",
                                  "127.0.0.1"}}),
    RowName<CancelCase>);

TEST(GatewayInterop, ClientLeavingInTheMiddleOfADataSetEndsTheArchiveAssociationAndTheNextClientIsServed) {
  REQUIRE_DCMTK();
  REQUIRE_ODIL();
  BackgroundProgram archive;
  int archivePort = 0;
  // Two associations: the client that leaves and the one after it.
  ASSERT_TRUE(StartStrictArchive(archive, archivePort, 2));
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(archivePort));

  CommandResult leaving = RunProgram(
      {Python, "-B", Scripts + "gateway_leaving_client.py", "127.0.0.1", std::to_string(gateway.ListenPort)}, 60);
  EXPECT_EQ(leaving.ExitCode, 0) << leaving.Out << leaving.Err;
  // The archive serves one association at a time: the next client is
  // served only once the first association has ended.
  EXPECT_TRUE(WaitForOut(archive, "aborted\n")) << archive.Out();
  CommandResult next = RunProgram(StorescuCommand(gateway.ListenPort, {CTFile}), 60);
  ASSERT_TRUE(archive.Wait(Deadline));
  gateway.Stop();

  EXPECT_EQ(next.ExitCode, 0) << next.Out << next.Err;
  std::vector<std::string> lines = Lines(archive.Out());
  // The first client stores one image whole and is cut off in the next, giving a stored line and
  // then aborted; the second client gives stored and released. The count is asserted because the
  // lines are indexed below.
  ASSERT_EQ(lines.size(), 4u) << archive.Out();
  EXPECT_EQ(lines[0].rfind(std::string("stored ") + CTClass, 0), 0u);
  EXPECT_EQ(lines[1], "aborted");
  EXPECT_EQ(lines[2].rfind(std::string("stored ") + CTClass, 0), 0u);
  EXPECT_EQ(lines[3], "released");
  // The cut store streamed: its command went on ahead of its data set, and
  // the archive, aborted, stored nothing of it (the lines above).
  EXPECT_EQ(Count(gateway.Program.Err(), "Forwarding CSTORE-RQ 1\n"), 3u);
}

TEST(GatewayInterop, ArchiveDyingInTheMiddleOfAStoreAbortsTheClientAndTheNextClientIsServed) {
  REQUIRE_DCMTK();
  std::string work = MakeTempDir("gateway-dying");
  // The port is kept in a variable because the second archive must listen on it too: the gateway's
  // remote port is fixed when it starts.
  int archivePort = FreePort();
  BackgroundProgram dying;
  // The long sleep during the store holds the response back, which leaves time to stop the archive
  // while the client still waits.
  ASSERT_TRUE(dying.Start({"storescp", "--sleep-during", "30", "-aet", "ARCHIVE", "-od", work,
                           std::to_string(archivePort)}));
  ASSERT_TRUE(WaitForPort(archivePort, 10));
  GatewayProcess gateway;
  ASSERT_TRUE(gateway.Start(archivePort));

  CommandResult first;
  // RunProgram returns only when storescu has ended, so it runs on a thread while this one stops
  // the archive. first is written there and may be read only after the join.
  std::thread client([&] { first = RunProgram(StorescuCommand(gateway.ListenPort, {CTFile}), 60); });
  // The result is kept and asserted after the join: a failing ASSERT here would return with the
  // thread still joinable, and its destructor would end the whole test program.
  bool forwarded = WaitForErr(gateway.Program, "Forwarding CSTORE-RQ 1\n");
  dying.Stop();  // the archive dies while the store is outstanding
  client.join();
  ASSERT_TRUE(forwarded);

  BackgroundProgram archive;
  // The replacement has no sleep and takes over the same port, so the unchanged gateway can reach
  // it for the next client.
  ASSERT_TRUE(archive.Start({"storescp", "-aet", "ARCHIVE", "-od", work, std::to_string(archivePort)}));
  ASSERT_TRUE(WaitForPort(archivePort, 10));
  CommandResult next = RunProgram(StorescuCommand(gateway.ListenPort, {CTFile}), 60);
  gateway.Stop();

  std::string log = first.Out + first.Err;
  // The client must learn of the loss: a failing exit code and an abort in its log, with no
  // orderly release.
  EXPECT_NE(first.ExitCode, 0) << log;
  EXPECT_NE(log.find("Abort"), std::string::npos) << "storescu saw no abort:\n" << log;
  EXPECT_EQ(log.find("Release"), std::string::npos) << log;
  EXPECT_EQ(next.ExitCode, 0) << next.Out << next.Err;
}

}  // namespace

}  // namespace dimsekit
