/*
 * Parses text with one destination per line into a list that is replaced whole or left empty, and
 * looks titles up in that list. Load only brings a file into memory and passes it to Read, which
 * does the checking. A pointer from Find points into the list, so it goes stale at the next Load
 * or Read.
 */
#include <dimsekit/archive/archive_peers.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace dimsekit {

namespace {
const size_t TitleCharacters = 16;
const size_t HostCharacters = 63;  // what a resolved destination's host buffer holds

bool IsPort(const std::string& text) {
  // The length test keeps strtol to five digits, so it cannot overflow. "00104" passes, while "0"
  // and "65536" fail the range below.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  long port = std::strtol(text.c_str(), nullptr, 10);
  return port >= 1 && port <= 65535;
}
}  // namespace

int ArchivePeers::Load(const char* path) {
  std::ifstream file(path);
  if (!file) {
    Peers.clear();
    Failure_ = std::strerror(errno);
    return 0;
  }
  std::stringstream text;
  text << file.rdbuf();
  return Read(text.str());
}

int ArchivePeers::Read(const std::string& text) {
  // All or nothing: a file that fails on a line keeps none of the lines before it.
  Peers.clear();
  std::vector<ArchivePeer> read;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    std::istringstream words(line);
    ArchivePeer peer;
    std::string extra;
    if (!(words >> peer.Title) || peer.Title[0] == '#') continue;
    std::string where = "line " + std::to_string(number) + ": ";
    if (!(words >> peer.Host)) {
      Failure_ = where + "no host";
      return 0;
    }
    if (!(words >> peer.Port)) {
      Failure_ = where + "no port";
      return 0;
    }
    if (words >> extra) {
      Failure_ = where + "more than title, host and port";
      return 0;
    }
    if (peer.Title.size() > TitleCharacters || peer.Title.find('\\') != std::string::npos) {
      Failure_ = where + "an AE title is 1 to 16 characters without a backslash";
      return 0;
    }
    if (peer.Host.size() > HostCharacters) {
      Failure_ = where + "a host of at most 63 characters";
      return 0;
    }
    if (!IsPort(peer.Port)) {
      Failure_ = where + "the port is a number from 1 to 65535";
      return 0;
    }
    read.push_back(peer);
  }
  Peers = std::move(read);
  Failure_.clear();
  return 1;
}

const ArchivePeer* ArchivePeers::Find(const char* title) const {
  // A null title becomes the empty one, which no line can define.
  std::string wanted = title ? title : "";
  while (!wanted.empty() && wanted.back() == ' ') wanted.pop_back();
  // The comparison minds case, and of two peers with the same title the first listed wins.
  for (const ArchivePeer& peer : Peers)
    if (peer.Title == wanted) return &peer;
  return nullptr;
}

}  // namespace dimsekit
