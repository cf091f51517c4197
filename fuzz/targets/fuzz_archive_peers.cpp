// The archive's move-destination peers file: the input as its text, read by
// ArchivePeers::Read (inputs of odd size through a file and Load). A read
// that succeeds keeps only valid peers, each found again by its title (but
// one holding a NUL); a read that fails names the line and keeps none.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include <dimsekit/archive/archive_peers.h>

using namespace dimsekit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Start(size);
  ArchivePeers peers;
  int read = 0;
  if (size & 1) {
    std::string path = fuzz::WriteInputFile(data, size);
    read = peers.Load(path.c_str());
  } else {
    read = peers.Read(std::string(reinterpret_cast<const char*>(data), size));
  }
  if (!read) {
    if (peers.FailureReason().compare(0, 5, "line ") != 0 || !peers.Peers.empty()) std::abort();
    return 0;
  }
  if (!peers.FailureReason().empty()) std::abort();
  for (const ArchivePeer& peer : peers.Peers) {
    if (peer.Title.empty() || peer.Title.size() > 16 || peer.Title.find('\\') != std::string::npos) std::abort();
    if (peer.Host.empty() || peer.Host.size() > 63 || peer.Port.empty()) std::abort();
    long port = std::strtol(peer.Port.c_str(), nullptr, 10);
    if (port < 1 || port > 65535) std::abort();
    // A title holding a NUL is kept but never found: no request can name it.
    if (peer.Title.find('\0') != std::string::npos) continue;
    const ArchivePeer* found = peers.Find((peer.Title + "  ").c_str());
    if (!found || found->Title != peer.Title) std::abort();
  }
  return 0;
}
