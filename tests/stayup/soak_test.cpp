// The concurrent soak of make soak (disabled in the suite): 20,000 stores
// over 2,000 associations, 16 at a time, into the concurrent combined
// server, which keeps them in the folder DIMSEKIT_SOAK_FOLDER names when it
// is set (every store is then a file there); its open descriptors and
// resident memory are read from /proc after a warm-up and at the end and
// must stay flat. The figures are printed as SOAK lines.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

#include "tests/stayup/stayup_support.h"
#include "tests/tool/store_folder.h"

namespace dimsekit {

using namespace stayup;

namespace {

const int Concurrency = 16;
const int Associations = 2000;
const int StoresEach = 10;
const int WarmUp = 200;  // associations before the first figures
// A leak of a few hundred bytes per association would show as megabytes.
const long RSSSlackKB = 4096;

std::atomic<int> StoresAnswered{0};

// One association of StoresEach stores; true when every one was answered Success.
bool StoreSeries(int port, int series) {
  PDU_Service pdu;
  if (!robust::ConnectTo(pdu, port, {CTImageStorageUID})) return false;
  bool ok = true;
  for (int n = 1; n <= StoresEach && ok; ++n) {
    const std::string uid = "1.2.999.7.4112.2.58.6093.17.8." + std::to_string(series) + "." + std::to_string(n);
    ok = robust::StoreWorks(pdu, ImageWithInstance(uid).get(), CTImageStorageUID, uid.c_str(), static_cast<uint16_t>(n));
    if (ok) ++StoresAnswered;
  }
  pdu.Close();
  return ok;
}

}  // namespace

TEST(StayUpSoak, DISABLED_TwentyThousandStoresOverTwoThousandAssociationsSixteenAtATime) {
  Dicom server;
  std::vector<std::string> arguments = {"-sc"};
  const char* folder = std::getenv("DIMSEKIT_SOAK_FOLDER");
  if (folder) arguments.push_back(std::string("-d:") + folder);
  ASSERT_TRUE(server.Start(arguments));
  const int pid = server.Program.Pid();
  std::atomic<int> next{0}, failed{0};
  long startRSS = 0, peakRSS = 0;
  int startDescriptors = 0;
  std::atomic<bool> figured{false};
  auto work = [&] {
    for (int series; (series = next++) < Associations;) {
      if (!StoreSeries(server.Port, series)) ++failed;
      if (series == WarmUp && !figured.exchange(true)) {
        startRSS = robust::StatusKB(pid, "VmRSS");
        startDescriptors = robust::OpenDescriptors(pid);
      }
      peakRSS = std::max(peakRSS, robust::StatusKB(pid, "VmRSS"));
    }
  };
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> senders;
  for (int i = 0; i < Concurrency; ++i) senders.emplace_back(work);
  for (std::thread& sender : senders) sender.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The last associations' threads end as their releases complete.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long endRSS = robust::StatusKB(pid, "VmRSS");
  const int endDescriptors = robust::OpenDescriptors(pid);
  std::printf("SOAK -sc%s, %d stores answered over %d associations, %d at a time, %.1f s; descriptors %d -> %d; "
              "VmRSS %ld kB -> %ld kB (peak seen %ld kB)\n",
              folder ? " -d:" : "", StoresAnswered.load(), Associations, Concurrency, seconds, startDescriptors, endDescriptors, startRSS,
              endRSS, peakRSS);
  std::fflush(stdout);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(StoresAnswered, Associations * StoresEach);
  EXPECT_LE(endDescriptors, startDescriptors);
  EXPECT_LT(endRSS - startRSS, RSSSlackKB);
  EXPECT_TRUE(server.Program.Running());
  if (folder) {
    EXPECT_EQ(storefolder::Names(folder).size(), static_cast<size_t>(Associations * StoresEach));
  }
}

}  // namespace dimsekit
