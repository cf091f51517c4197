// A clean stop: SIGTERM or SIGINT in the middle of stores into a folder
// (-d:). The program stops accepting, lets the running associations finish
// within the grace period and exits 0; an association still running when
// the grace period is over is aborted and the exit code is 1. Every image
// answered Success is in the folder, whole, and nothing else is left there
// but at most the one image in flight when the association was aborted.
// For the servers and the gateway.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>

#include "tests/stayup/stayup_support.h"
#include "tests/tool/store_folder.h"

namespace dimsekit {

using namespace stayup;

namespace {

const int Images = 100;
const int SlackSeconds = 5;  // beyond the grace period, for the exit itself

// Waits until storescu's output shows its first answered store.
bool FirstStoreAnswered(Storescu& sender) {
  for (int i = 0; i < 300; ++i) {
    if (sender.Outcome().Successes > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class StayUpStop : public testing::TestWithParam<int> {};

// The names in folder, none of them a temporary of an unfinished write.
std::set<std::string> KeptNames(const std::string& folder) {
  std::set<std::string> names;
  for (const std::string& name : storefolder::Names(folder)) {
    EXPECT_FALSE(storefolder::IsTemporary(name)) << name << " left behind";
    names.insert(name);
  }
  return names;
}

// storescu's hundred stores go on after the signal and are all answered and
// kept; the server then exits 0 within its (default) grace period of 10 s.
TEST_P(StayUpStop, StoresInProgressFinishWithinTheGrace) {
  if (!HaveProgram("storescu")) GTEST_SKIP() << "storescu (DCMTK) is not installed";
  const std::string images = MakeTempDir("stayup-stop");
  std::vector<std::string> files;
  for (int n = 0; n < Images; ++n) {
    files.push_back(images + "/" + std::to_string(n) + ".dcm");
    ASSERT_TRUE(storefolder::WriteCT(files.back(), "1.2.999.7.4112.2.58.6093.17.5." + std::to_string(n), "M" + std::to_string(n)));
  }
  for (const char* mode : {"-sc", "-ss"}) {
    SCOPED_TRACE(mode);
    const std::string folder = MakeTempDir("stayup-stop-kept");
    Dicom server;
    ASSERT_TRUE(server.Start({mode, "-d:" + folder}));
    Storescu sender;
    ASSERT_TRUE(sender.Start(server.Port, files));
    ASSERT_TRUE(FirstStoreAnswered(sender));
    ASSERT_EQ(kill(server.Program.Pid(), GetParam()), 0);
    ASSERT_TRUE(server.Program.Wait(10 + SlackSeconds)) << "still running after the grace period";
    EXPECT_EQ(server.Program.ExitCode(), 0);
    ASSERT_TRUE(sender.Program.Wait(30));
    EXPECT_EQ(sender.Outcome().Successes, Images);
    EXPECT_EQ(sender.Outcome().ExitCode, 0);
    std::set<std::string> kept = KeptNames(folder);
    EXPECT_EQ(kept.size(), static_cast<size_t>(Images));
    for (int n = 0; n < Images; ++n)
      EXPECT_TRUE(storefolder::IsWholeCT(folder + "/1.2.999.7.4112.2.58.6093.17.5." + std::to_string(n), "M" + std::to_string(n)));
    std::filesystem::remove_all(folder);
  }
  std::filesystem::remove_all(images);
}

// A sender that stores one image every 20 ms outlasts a grace period of one
// second: its association is aborted, every store answered Success is in
// the folder and whole, at most the one in flight is there unanswered, and
// the exit code is 1.
TEST_P(StayUpStop, AnAssociationPastTheGraceIsAbortedAndTheExitCodeSaysSo) {
  const std::string folder = MakeTempDir("stayup-abort-kept");
  Dicom server;
  ASSERT_TRUE(server.Start({"-sc", "-d:" + folder}, {"DIMSEKIT_GRACE_SECONDS=1"}));
  std::atomic<int> answered{0};
  std::atomic<bool> ended{false};
  std::mutex lock;
  std::set<std::string> answeredNames;
  std::thread sender([&] {
    PDU_Service pdu;
    if (!robust::ConnectTo(pdu, server.Port, {CTImageStorageUID})) return;
    for (uint16_t n = 1; n <= 3000; ++n) {
      const std::string uid = "1.2.999.7.4112.2.58.6093.17.6." + std::to_string(n);
      std::unique_ptr<DICOMDataObject> image(storefolder::CT(uid, "M" + std::to_string(n)));
      if (storefolder::StatusOf(storefolder::StoreAnswer(pdu, image.get(), uid, n)) != 0x0000) break;
      {
        std::lock_guard<std::mutex> hold(lock);
        answeredNames.insert(uid);
      }
      ++answered;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ended = true;
  });
  for (int i = 0; i < 300 && answered < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(kill(server.Program.Pid(), GetParam()), 0);
  const bool exited = server.Program.Wait(1 + SlackSeconds);
  sender.join();
  ASSERT_TRUE(exited) << "still running after the grace period";
  EXPECT_EQ(server.Program.ExitCode(), 1);
  EXPECT_TRUE(ended);
  EXPECT_LT(answered, 3000) << "the association was not ended";
  EXPECT_NE(server.Program.Out().find("DICOM ERROR Stopping: 1 associations aborted\n"), std::string::npos);
  const std::set<std::string> kept = KeptNames(folder);
  for (const std::string& name : answeredNames) {
    EXPECT_EQ(kept.count(name), 1u) << name << " was answered Success and is not kept";
    const std::string marker = "M" + name.substr(name.rfind('.') + 1);
    EXPECT_TRUE(storefolder::IsWholeCT(folder + "/" + name, marker)) << name;
  }
  EXPECT_LE(kept.size(), answeredNames.size() + 1) << "more kept than the one store in flight";
  std::filesystem::remove_all(folder);
}

TEST_P(StayUpStop, TheGatewayStopsAsTheServersDo) {
  Dicom remote;
  ASSERT_TRUE(remote.Start({"-sc"}));
  {
    // Nothing relayed at the time: 0 at once.
    Dicom gateway;
    ASSERT_TRUE(gateway.StartGateway(remote.Port, {"DIMSEKIT_GRACE_SECONDS=1"}));
    EXPECT_TRUE(StoreOneImage(gateway.Port, 1));
    ASSERT_EQ(kill(gateway.Program.Pid(), GetParam()), 0);
    ASSERT_TRUE(gateway.Program.Wait(1 + SlackSeconds));
    EXPECT_EQ(gateway.Program.ExitCode(), 0);
  }
  // A relay left open past the grace period: aborted, and 1.
  Dicom gateway;
  ASSERT_TRUE(gateway.StartGateway(remote.Port, {"DIMSEKIT_GRACE_SECONDS=1"}));
  PDU_Service client;
  ASSERT_TRUE(robust::ConnectTo(client, gateway.Port, {CTImageStorageUID}));
  const std::string uid = "1.2.999.7.4112.2.58.6093.17.6.2";
  EXPECT_TRUE(robust::StoreWorks(client, ImageWithInstance(uid).get(), CTImageStorageUID, uid.c_str(), 2));
  ASSERT_EQ(kill(gateway.Program.Pid(), GetParam()), 0);
  ASSERT_TRUE(gateway.Program.Wait(1 + SlackSeconds));
  EXPECT_EQ(gateway.Program.ExitCode(), 1);
  DICOMObject nothing;
  EXPECT_EQ(client.Read(&nothing), 0);
  EXPECT_FALSE(client.Link.Connected) << "the relay was not aborted";
}

INSTANTIATE_TEST_SUITE_P(Signals, StayUpStop, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

}  // namespace

}  // namespace dimsekit
