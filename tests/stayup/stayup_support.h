// Helpers of the stay-up tests: the dicom servers and the gateway under
// load and under hostile peers, run as real processes on 127.0.0.1 with
// their test settings (DIMSEKIT_* environment variables), DCMTK's storescu
// as the well-behaved sender, raw connections held open by the hundred, and
// the descriptor limit raised for them. Every wait is bounded.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/sample_ct.h"
#include "tests/tool/robust_peer.h"

namespace dimsekit {

namespace stayup {

// Raises this process's descriptor limit (soft and hard) to at least count;
// the programs it starts inherit it. True when the limit is that high now.
inline bool RaiseDescriptorLimit(rlim_t count) {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= count) return true;
  limit.rlim_cur = count;
  if (limit.rlim_max < count) limit.rlim_max = count;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// A dicom program (server or gateway) with test settings.
struct Dicom {
  int Port = FreePort();
  BackgroundProgram Program;
  // arguments, then the port (servers) or in place of "PORT" (gateway).
  bool Start(std::vector<std::string> arguments, const std::vector<std::string>& settings = {},
             bool portLast = true) {
    std::vector<std::string> command = {DICOM_BINARY};
    for (std::string& argument : arguments) command.push_back(argument == "PORT" ? std::to_string(Port) : argument);
    if (portLast) command.push_back(std::to_string(Port));
    return Program.Start(command, DIMSEKIT_BUILD_DIR, settings) && WaitForPort(Port, 20);
  }
  bool StartGateway(int remotePort, const std::vector<std::string>& settings = {}) {
    return Start({"-fe", "PORT", "127.0.0.1", std::to_string(remotePort)}, settings, false);
  }
};

// The sample CT with uid as its SOP Instance UID.
inline std::unique_ptr<DICOMDataObject> ImageWithInstance(const std::string& uid) {
  sample_ct::Shape shape;
  shape.InstanceUID = uid.c_str();
  return std::unique_ptr<DICOMDataObject>(static_cast<DICOMDataObject*>(sample_ct::Build(shape)));
}

// How one storescu run went, from its verbose output.
struct StoreOutcome {
  int Successes = 0;  // "Received Store Response (Success)"
  bool Refused = false;  // rejected: transient, service provider, local limit exceeded
  bool Reset = false;    // the connection was reset or broken
  int ExitCode = -1;
};

inline int Occurrences(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// storescu sending files to port, running in the background.
struct Storescu {
  BackgroundProgram Program;
  bool Start(int port, const std::vector<std::string>& files) {
    std::vector<std::string> command = {"storescu", "-v", "-aet", "STAYUP", "127.0.0.1", std::to_string(port)};
    command.insert(command.end(), files.begin(), files.end());
    // DCMTK's fastest: without it every store waits for a delayed acknowledgement.
    return Program.Start(command, "", {"TCP_NODELAY=1"});
  }
  StoreOutcome Outcome() {
    StoreOutcome outcome;
    const std::string out = Program.Out() + Program.Err();
    outcome.Successes = Occurrences(out, "Received Store Response (Success)");
    outcome.Refused = out.find("Rejected Transient") != std::string::npos &&
                      out.find("Local Limit Exceeded") != std::string::npos;
    outcome.Reset = out.find("reset") != std::string::npos || out.find("Broken pipe") != std::string::npos ||
                    out.find("Peer aborted") != std::string::npos;
    outcome.ExitCode = Program.ExitCode();
    return outcome;
  }
};

// Raw connections to port opened and held without sending anything. The
// connects do not wait: ones the server has not accepted yet sit in its
// backlog.
class HeldConnections {
 public:
  ~HeldConnections() { CloseAll(); }
  // Opens count more; the number open afterwards.
  size_t Open(int port, int count) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
      int handle = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (handle < 0) break;
      if (connect(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        close(handle);
        break;
      }
      handles_.push_back(handle);
    }
    return handles_.size();
  }
  // How many of the held connections the server has closed (or reset).
  int ClosedByServer() {
    int closed = 0;
    for (int handle : handles_) {
      char byte;
      ssize_t n = recv(handle, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ++closed;
    }
    return closed;
  }
  void CloseAll() {
    for (int handle : handles_) close(handle);
    handles_.clear();
  }

 private:
  std::vector<int> handles_;
};

// A store through the toolkit on a new association: true when answered Success.
inline bool StoreOneImage(int port, uint16_t messageID) {
  PDU_Service pdu;
  if (!robust::ConnectTo(pdu, port, {CTImageStorageUID})) return false;
  const std::string uid = "1.2.999.7.4112.2.58.6093.17.7." + std::to_string(messageID);
  bool stored = robust::StoreWorks(pdu, ImageWithInstance(uid).get(), CTImageStorageUID, uid.c_str(), messageID);
  pdu.Close();
  return stored;
}

}  // namespace stayup

}  // namespace dimsekit
