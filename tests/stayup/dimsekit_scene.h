// The scene of a fault against the dimsekit programs: receive alone, or a
// relay in front of a receive, with TLS on the sides its name says, and
// optionally the receive's folder on a file system of 256 KiB of its own.
//   "receive", "receive over TLS"    receive alone, its port plain or TLS
//   "relay"                          plain on both sides
//   "relay over TLS"                 terminates TLS: peers speak TLS (--in-tls), the receive plain TCP
//   "relay originating TLS"          plain peers; TLS to a receive over TLS (--out-tls)
//   "relay over TLS on both sides"   both
#pragma once

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "tests/stayup/dimsekit_faults.h"

namespace dimsekit {

namespace faults {

// The relay's options towards a receive over TLS: the test CA trusted.
inline std::vector<std::string> TLSClientOptions(const std::string& prefix) {
  return {prefix, prefix + "-ca", TestCertificates().CA};
}

// True where a private mount namespace can be made (it needs CAP_SYS_ADMIN).
inline bool SmallDiskPossible() {
  static const bool possible = HaveProgram("unshare") && HaveProgram("nsenter") &&
                               RunProgram({"unshare", "--mount", "--propagation", "private", "true"}).ExitCode == 0;
  return possible;
}

// The test name of a scene: "relay over TLS" gives "RelayOverTLS".
inline std::string SceneTestName(const testing::TestParamInfo<const char*>& info) {
  std::string name;
  bool upper = true;
  for (const char* c = info.param; *c; ++c) {
    if (*c == ' ') {
      upper = true;
    } else {
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
      upper = false;
    }
  }
  return name;
}

class Scene {
 public:
  enum Disk { Ordinary, Small };
  // wrapper: a shell line the program under test starts behind ("ulimit -n 64").
  // Small: the receive's folder is a tmpfs of 256 KiB mounted in a private
  // mount namespace that only the receive sees.
  explicit Scene(const std::string& target, const std::string& wrapper = "", Disk disk = Ordinary)
      : target_(target),
        relay_(target.rfind("relay", 0) == 0),
        clientTLS_(!relay_ ? target.find("TLS") != std::string::npos
                           : target.find("over TLS") != std::string::npos),
        remoteTLS_(relay_ && (target.find("originating TLS") != std::string::npos ||
                              target.find("both sides") != std::string::npos)),
        small_(disk == Small),
        folder_(MakeTempDir("dimsekit-faults")),
        ledger_("1.2.999.7.4112.2.58.6093.17.11") {
    if ((clientTLS_ || remoteTLS_) && !TestCertificates().Error.empty()) return;
    receivePort_ = FreePort();
    started_ = StartTheReceive(relay_ ? "" : wrapper);
    if (!started_ || !relay_) return;
    std::vector<std::string> options;
    if (clientTLS_) options = TLSServerOptions("--in-tls");
    if (remoteTLS_)
      for (const std::string& option : TLSClientOptions("--out-tls")) options.push_back(option);
    started_ = StartRelay(relayProgram_, receivePort_, wrapper, options);
  }
  bool Started() const { return started_; }
  const std::string& Name() const { return target_; }
  bool IsRelay() const { return relay_; }
  // The peers of the port under test speak TLS.
  bool TLS() const { return clientTLS_; }
  // The program the peers talk to.
  Program& UnderTest() { return relay_ ? relayProgram_ : *receive_; }
  int Port() { return UnderTest().Port(); }
  Program& Receive() { return *receive_; }
  // The receive's folder as this process sees it (on the small disk,
  // through the receive's own mount namespace).
  std::string Folder() const {
    return small_ ? "/proc/" + std::to_string(receive_->Pid()) + "/root" + folder_ : folder_;
  }
  // The small disk grows to size ("1m"); true when it did.
  bool GrowDisk(const std::string& size) {
    return small_ && RunProgram({"nsenter", "-t", std::to_string(receive_->Pid()), "-m", "mount", "-o",
                                 "remount,size=" + size, folder_})
                             .ExitCode == 0;
  }
  // A receive killed (SIGKILL) and one started again on the same port and folder.
  void KillReceive() { receive_->Kill(); }
  bool StartReceiveAgain() { return StartTheReceive(""); }
  Ledger& Stores() { return ledger_; }
  size_t Kept() { return ledger_.Count() - ledger_.Missing(Folder()).size(); }
  bool NextServed() { return NextPeerServed(Port(), ledger_, clientTLS_); }
  // Both programs still run and every store answered Success is kept.
  void CheckAfterwards() {
    EXPECT_TRUE(receive_->Running()) << "receive ended";
    if (relay_) {
      EXPECT_TRUE(relayProgram_.Running()) << "relay ended";
    }
    EXPECT_TRUE(ledger_.Missing(Folder()).empty()) << ledger_.Missing(Folder()).size() << " answered Success, not kept";
  }

 private:
  bool StartTheReceive(const std::string& wrapper) {
    receive_ = std::make_unique<Program>();
    const bool tls = relay_ ? remoteTLS_ : clientTLS_;
    const std::vector<std::string> options = tls ? TLSServerOptions() : std::vector<std::string>{};
    if (!small_) return StartReceive(*receive_, folder_, receivePort_, options, wrapper);
    std::vector<std::string> command = {"unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                                        "mount -t tmpfs -o size=256k dimsekit-full \"$1\" && shift && exec \"$@\"",
                                        "sh", folder_, DIMSEKIT_CLI_BINARY, "receive", std::to_string(receivePort_),
                                        "-o", folder_};
    command.insert(command.end(), options.begin(), options.end());
    return receive_->StartCommand(command, receivePort_, ShortLimits);
  }

  std::string target_;
  bool relay_, clientTLS_, remoteTLS_, small_;
  std::string folder_;
  Ledger ledger_;
  int receivePort_ = 0;
  std::unique_ptr<Program> receive_;
  Program relayProgram_;
  bool started_ = false;
};

}  // namespace faults

}  // namespace dimsekit
