// The soak of dimsekit receive (make soak; disabled in the suite): 20,000
// stores over 2,000 associations, 16 at a time, each kept as a file. Its
// open descriptors and resident memory are sampled every 1,000 stores and
// printed as SOAK lines; after a warm-up of 2,000 stores they must stay
// flat, and every store answered Success must be a whole file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "tests/stayup/dimsekit_faults.h"

namespace dimsekit {

using namespace faults;

namespace {

const int Concurrency = 16;
const int Associations = 2000;
const int StoresEach = 10;
const int SampleEvery = 1000;  // stores
const int WarmUp = 2000;       // stores before the first figures that count
// A leak of a few hundred bytes per store would show as megabytes.
const long RSSSlackKB = 4096;

struct Sample {
  int Stores;
  int Descriptors;
  long RSSKB;
};

}  // namespace

TEST(DimsekitSoak, DISABLED_TwentyThousandStoresIntoReceiveKeepDescriptorsAndMemoryFlat) {
  const std::string folder = MakeTempDir("dimsekit-soak");
  Program receive;
  ASSERT_TRUE(StartReceive(receive, folder));
  const int pid = receive.Pid();
  Ledger ledger("1.2.999.7.4112.2.58.6093.17.16");
  std::atomic<int> next{0}, failed{0}, answered{0};
  std::mutex samplesLock;
  std::vector<Sample> samples = {{0, robust::OpenDescriptors(pid), robust::StatusKB(pid, "VmRSS")}};
  auto work = [&] {
    for (int series; (series = next++) < Associations;) {
      PDU_Service pdu;
      if (!robust::ConnectTo(pdu, receive.Port(), {CTImageStorageUID})) {
        ++failed;
        continue;
      }
      for (uint16_t n = 1; n <= StoresEach; ++n) {
        if (StoreInto(pdu, ledger, n) != 0) {
          ++failed;
          break;
        }
        const int count = ++answered;
        if (count % SampleEvery == 0) {
          Sample sample{count, robust::OpenDescriptors(pid), robust::StatusKB(pid, "VmRSS")};
          std::lock_guard<std::mutex> hold(samplesLock);
          samples.push_back(sample);
        }
      }
      pdu.Close();
    }
  };
  const double start = Now();
  std::vector<std::thread> senders;
  for (int i = 0; i < Concurrency; ++i) senders.emplace_back(work);
  for (std::thread& sender : senders) sender.join();
  const double seconds = Now() - start;
  // The last associations' threads end as their releases complete.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  samples.push_back({answered.load(), robust::OpenDescriptors(pid), robust::StatusKB(pid, "VmRSS")});
  std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.Stores < b.Stores; });
  for (const Sample& sample : samples)
    std::printf("SOAK receive | %6d stores | %3d descriptors | VmRSS %6ld kB\n", sample.Stores, sample.Descriptors,
                sample.RSSKB);
  const Sample* warm = &samples.front();
  for (const Sample& sample : samples)
    if (sample.Stores <= WarmUp) warm = &sample;
  long peak = 0;
  int mostDescriptors = 0;
  for (const Sample& sample : samples)
    if (sample.Stores > WarmUp) {
      peak = std::max(peak, sample.RSSKB);
      mostDescriptors = std::max(mostDescriptors, sample.Descriptors);
    }
  const Sample& last = samples.back();
  std::printf("SOAK receive: %d stores answered over %d associations, %d at a time, %.1f s; after %d stores: "
              "descriptors %d -> %d (most while running %d), VmRSS %ld kB -> %ld kB (peak %ld kB)\n",
              answered.load(), Associations, Concurrency, seconds, warm->Stores, warm->Descriptors, last.Descriptors,
              mostDescriptors, warm->RSSKB, last.RSSKB, peak);
  std::fflush(stdout);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(answered, Associations * StoresEach);
  EXPECT_LE(last.Descriptors, warm->Descriptors);
  EXPECT_LT(last.RSSKB - warm->RSSKB, RSSSlackKB);
  EXPECT_LT(peak - warm->RSSKB, RSSSlackKB * 4);
  EXPECT_TRUE(receive.Running());
  EXPECT_TRUE(ledger.Missing(folder).empty()) << ledger.Missing(folder).size() << " answered Success, not kept";
  EXPECT_EQ(storefolder::Names(folder).size(), static_cast<size_t>(Associations * StoresEach));
  std::filesystem::remove_all(folder);
}

}  // namespace dimsekit
