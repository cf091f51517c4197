// The dicom gateway between DCMTK's clients and DCMTK's servers: echoscu,
// storescu and findscu through "dicom -fe" to storescp and dcmqrscp, and
// sixteen storescu associations at once.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"

namespace dimsekit {

namespace {

// A CT image: the test data's own, else pydicom's sample.
std::string CTImagePath() {
  // The candidates are tried in order and the first that reads back non-empty wins, so an empty
  // file counts the same as an absent one. An empty result makes SetUp skip the test.
  for (std::string path : {std::string(TEST_DATA_DIR) + "/ct_explicit_little.dcm",
                           std::string("/usr/lib/python3/dist-packages/pydicom/data/test_files/CT_small.dcm")})
    if (!ReadFile(path).empty()) return path;
  return "";
}

// Returns bare names in whatever order readdir gives them, so callers put the directory in front
// and must not rely on the order. Dot entries are left out, and a directory that cannot be opened
// looks the same as an empty one.
std::vector<std::string> FilesIn(const std::string& directory) {
  std::vector<std::string> files;
  if (DIR* dir = opendir(directory.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') files.push_back(entry->d_name);
    closedir(dir);
  }
  return files;
}

// One list serves the whole fixture: if dcmqrscp alone is absent, the echo test is skipped as
// well.
bool HaveDCMTK() {
  for (const char* program : {"echoscu", "storescu", "storescp", "findscu", "dcmqrscp", "dcmodify"})
    if (!HaveProgram(program)) return false;
  return true;
}

// GoogleTest builds a new fixture object for each test, so each has its own work directory, ports
// and processes. The remote is started first because the gateway takes the remote's port on its
// command line.
class GatewayDCMTK : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp returns from it and keeps the test body from running, so the bodies can
    // count on a non-empty image_.
    if (!HaveDCMTK()) GTEST_SKIP() << "DCMTK is not installed";
    image_ = CTImagePath();
    if (image_.empty()) GTEST_SKIP() << "no CT image";
  }

  bool StartGateway(int remotePort, int dumpLevel = 0) {
    // The port is chosen before the start because it is a command-line argument. Waiting until the
    // port answers keeps the next client from connecting too early; if the start fails, the &&
    // leaves the wait out.
    gatewayPort_ = FreePort();
    return gateway_.Start({DICOM_BINARY, "-fe", std::to_string(gatewayPort_), "127.0.0.1",
                           std::to_string(remotePort), std::to_string(dumpLevel)},
                          DIMSEKIT_BUILD_DIR) &&
           WaitForPort(gatewayPort_, 10);
  }

  // Sets remotePort_, which is 0 until then, so this must run before StartGateway(remotePort_).
  // Received images are written into directory.
  bool StartStoreSCP(const std::string& directory) {
    remotePort_ = FreePort();
    return remote_.Start({"storescp", "-aet", "ARCHIVE", "-od", directory, std::to_string(remotePort_)}) &&
           WaitForPort(remotePort_, 10);
  }

  std::string GatewayPort() const { return std::to_string(gatewayPort_); }

  std::string image_;
  std::string work_ = MakeTempDir("gateway-dcmtk");
  BackgroundProgram remote_;
  BackgroundProgram gateway_;
  int remotePort_ = 0;
  int gatewayPort_ = 0;
};

TEST_F(GatewayDCMTK, EchoscuThroughTheGatewayToStorescp) {
  ASSERT_TRUE(StartStoreSCP(work_));
  ASSERT_TRUE(StartGateway(remotePort_));
  CommandResult echo = RunProgram({"echoscu", "-aet", "SCU", "-aec", "ARCHIVE", "127.0.0.1", GatewayPort()}, 60);
  EXPECT_EQ(echo.ExitCode, 0) << echo.Out << echo.Err;
  // The gateway is stopped before its standard error is read, so the comparison covers its whole
  // run. Equality, unlike a search, also fails on an extra line.
  gateway_.Stop();
  EXPECT_EQ(gateway_.Err(), "Forwarding CECHO-RQ 1\n");
}

TEST_F(GatewayDCMTK, StorescuSendsACTImageThroughTheGateway) {
  // A directory apart from work_ itself, so that what FilesIn finds there is only what storescp
  // wrote. It is made before storescp is started with it as output directory.
  std::string received = work_ + "/received";
  ASSERT_EQ(RunProgram({"mkdir", "-p", received}).ExitCode, 0);
  ASSERT_TRUE(StartStoreSCP(received));
  ASSERT_TRUE(StartGateway(remotePort_));
  CommandResult store =
      RunProgram({"storescu", "-aet", "SCU", "-aec", "ARCHIVE", "127.0.0.1", GatewayPort(), image_}, 60);
  EXPECT_EQ(store.ExitCode, 0) << store.Out << store.Err;
  std::vector<std::string> files = FilesIn(received);
  // Fatal on purpose: files[0] is read next and must exist.
  ASSERT_EQ(files.size(), 1u);
  // storescp puts a short prefix for the SOP class before the instance UID, so "CT." shows that
  // the class arrived as CT.
  EXPECT_EQ(files[0].rfind("CT.", 0), 0u) << files[0];
  // The stored file decodes and keeps the image's instance UID.
  CommandResult original = RunProgram({"dcmdump", "+P", "0008,0018", image_});
  // Both dumps are limited to (0008,0018), so equal output means an equal instance UID, whatever
  // else the two files differ in.
  CommandResult arrived = RunProgram({"dcmdump", "+P", "0008,0018", received + "/" + files[0]});
  EXPECT_EQ(arrived.ExitCode, 0);
  EXPECT_EQ(arrived.Out, original.Out);
  gateway_.Stop();
  EXPECT_EQ(gateway_.Err(), "Forwarding CSTORE-RQ 1\n");
}

TEST_F(GatewayDCMTK, StoreThenFindThroughTheGatewayToDcmqrscp) {
  std::string database = work_ + "/db";
  ASSERT_EQ(RunProgram({"mkdir", "-p", database}).ExitCode, 0);
  // The port is picked here and not through StartStoreSCP because dcmqrscp needs it twice, in its
  // configuration file and on the command line.
  remotePort_ = FreePort();
  std::string configuration = work_ + "/dcmqrscp.cfg";
  // The AETable entry ARCHIVE must match the title the clients call with -aec. ANY admits every
  // calling title, which is why the HostTable can stay empty.
  ASSERT_TRUE(WriteFile(configuration, "NetworkTCPPort = " + std::to_string(remotePort_) +
                                           "\nMaxPDUSize = 16384\nMaxAssociations = 16\n"
                                           "HostTable BEGIN\nHostTable END\nVendorTable BEGIN\nVendorTable END\n"
                                           "AETable BEGIN\nARCHIVE " +
                                           database + " RW (100, 1024mb) ANY\nAETable END\n"));
  ASSERT_TRUE(remote_.Start({"dcmqrscp", "-c", configuration, std::to_string(remotePort_)}));
  ASSERT_TRUE(WaitForPort(remotePort_, 10));
  ASSERT_TRUE(StartGateway(remotePort_));

  // The store runs to its end on an association of its own before the query starts. It is asserted
  // because a query on an empty database would say nothing about the relay.
  CommandResult store =
      RunProgram({"storescu", "-aet", "SCU", "-aec", "ARCHIVE", "127.0.0.1", GatewayPort(), image_}, 60);
  ASSERT_EQ(store.ExitCode, 0) << store.Out << store.Err;
  // StudyInstanceUID and PatientID are given without values, so they ask for those attributes and
  // do not narrow the match. The one study just stored is the one answer possible.
  CommandResult find = RunProgram({"findscu", "-v", "-S", "-aet", "SCU", "-aec", "ARCHIVE", "-k",
                                   "QueryRetrieveLevel=STUDY", "-k", "StudyInstanceUID", "-k", "PatientID",
                                   "127.0.0.1", GatewayPort()},
                                  60);
  EXPECT_EQ(find.ExitCode, 0) << find.Out << find.Err;
  // One study found: one pending response with its identifier, relayed as it came.
  std::string log = find.Out + find.Err;
  EXPECT_NE(log.find("Find Response: 1 (Pending)"), std::string::npos) << log;
  // findscu numbers the responses from 1, so finding number 1 and not number 2 pins the count to
  // exactly one.
  EXPECT_EQ(log.find("Find Response: 2 (Pending)"), std::string::npos) << log;
  EXPECT_NE(log.find("(0020,000d)"), std::string::npos) << log;
  gateway_.Stop();
  // One gateway process served both associations, so its log holds both lines, in the order in
  // which the clients ran.
  EXPECT_EQ(gateway_.Err(), "Forwarding CSTORE-RQ 1\nForwarding CFIND-RQ 1\n");
}

TEST_F(GatewayDCMTK, SixteenStorescuAtOnceAllArriveOnce) {
  const int clients = 16;
  std::string received = work_ + "/received";
  ASSERT_EQ(RunProgram({"mkdir", "-p", received}).ExitCode, 0);
  // Sixteen images, each with an instance UID of its own.
  std::vector<std::string> images;
  for (int i = 0; i < clients; ++i) {
    std::string path = work_ + "/image" + std::to_string(i) + ".dcm";
    // Each client gets its own copy because dcmodify changes the file in place; -nb keeps it from
    // leaving a backup beside it.
    ASSERT_TRUE(WriteFile(path, ReadFile(image_)));
    // The UID ends in i + 1, so the copies run from 7777.1 to 7777.16. storescp names files by
    // instance UID, and equal UIDs would fall on one file name and hide a lost image.
    CommandResult modify =
        RunProgram({"dcmodify", "-nb", "-m", "(0008,0018)=1.2.826.0.1.3680043.9.7777." + std::to_string(i + 1), path});
    ASSERT_EQ(modify.ExitCode, 0) << modify.Err;
    images.push_back(path);
  }
  ASSERT_TRUE(StartStoreSCP(received));
  ASSERT_TRUE(StartGateway(remotePort_));

  // Sized before the threads start and not resized afterwards. Each thread writes only the slot of
  // its own index, so no lock is needed.
  std::vector<CommandResult> results(clients);
  std::vector<std::thread> threads;
  // The lambda takes i by value because the loop changes it while the threads run; the rest is
  // held by reference and outlives them through the join below.
  for (int i = 0; i < clients; ++i)
    threads.emplace_back([&, i] {
      results[i] = RunProgram({"storescu", "-aet", "SCU" + std::to_string(i), "-aec", "ARCHIVE", "127.0.0.1",
                               GatewayPort(), images[i]},
                              120);
    });
  // Every thread must be joined before the results are read, and before the vector of threads is
  // destroyed.
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < clients; ++i) EXPECT_EQ(results[i].ExitCode, 0) << i << results[i].Out << results[i].Err;

  std::vector<std::string> files = FilesIn(received);
  EXPECT_EQ(files.size(), static_cast<size_t>(clients));
  for (int i = 0; i < clients; ++i) {
    // The expected name is the class prefix and the UID given above: for i = 0 it is
    // CT.1.2.826.0.1.3680043.9.7777.1.
    std::string name = "CT.1.2.826.0.1.3680043.9.7777." + std::to_string(i + 1);
    // Each comparison adds 0 or 1. With the total of sixteen checked above, one hit for each name
    // rules out lost, repeated and foreign files.
    int seen = 0;
    for (const std::string& file : files) seen += file == name;
    EXPECT_EQ(seen, 1) << name;
  }
  gateway_.Stop();
  std::string err = gateway_.Err();
  size_t forwarded = 0;
  // Counts the lines instead of comparing the whole text. Resuming at at + 1 steps past the match
  // just found, so each line counts once and the loop ends.
  for (size_t at = err.find("Forwarding CSTORE-RQ 1\n"); at != std::string::npos;
       at = err.find("Forwarding CSTORE-RQ 1\n", at + 1))
    ++forwarded;
  EXPECT_EQ(forwarded, static_cast<size_t>(clients));
}

}  // namespace

}  // namespace dimsekit
