// ArchivePeers: the application entities an archive may send to (C-MOVE
// destinations), read from a small text file, one per line:
//   # title  host        port
//   STORE    127.0.0.1   11113
//   VIEWER   viewer.lan  104
// Blank lines and lines starting with '#' are skipped. A title not listed
// is unknown: its move is answered A801H.
#pragma once

#include <string>
#include <vector>

namespace dimsekit {

struct ArchivePeer {
  std::string Title;  // 1 to 16 characters
  std::string Host;   // a name or an address, at most 63 characters
  std::string Port;   // 1 to 65535
};

class ArchivePeers {
 public:
  std::vector<ArchivePeer> Peers;

  // Reads path. 1 when every line is a peer or skipped; 0 with
  // FailureReason naming the first line that is not ("line 3: no port"),
  // and then no peer is kept.
  int Load(const char* path);
  // Reads the text of such a file, as Load.
  int Read(const std::string& text);
  const std::string& FailureReason() const { return Failure_; }
  // The peer of title (trailing spaces ignored), or null.
  const ArchivePeer* Find(const char* title) const;

 private:
  std::string Failure_;
};

}  // namespace dimsekit
