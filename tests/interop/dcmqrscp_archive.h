// DCMTK's dcmqrscp as a small archive for query and retrieve tests: AE
// title ARCHIVE on a free port of 127.0.0.1, its database in a temporary
// folder, any caller accepted, and the move destinations a test names
// (title -> port on 127.0.0.1). Fill it with storescu or any sender.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/process.h"

namespace dimsekit {

class DcmqrscpArchive {
 public:
  std::string Directory;  // configuration and database
  int Port = 0;
  BackgroundProgram Program;

  DcmqrscpArchive() = default;
  DcmqrscpArchive(const DcmqrscpArchive&) = delete;
  DcmqrscpArchive& operator=(const DcmqrscpArchive&) = delete;
  ~DcmqrscpArchive() {
    Program.Stop();
    if (!Directory.empty()) std::filesystem::remove_all(Directory);
  }

  // True once dcmqrscp listens. Destination titles are up to 16 characters.
  bool Start(const std::map<std::string, std::string>& destinations) {
    Directory = MakeTempDir("dimse-qr");
    std::filesystem::create_directories(Directory + "/db");
    Port = FreePort();
    std::string hosts;
    for (const auto& destination : destinations) {
      std::string symbol;
      for (char c : destination.first) symbol += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      hosts += symbol + " = (" + destination.first + ", 127.0.0.1, " + destination.second + ")\n";
    }
    std::string config = "NetworkTCPPort = " + std::to_string(Port) +
                         "\nMaxPDUSize = 16384\nMaxAssociations = 16\n\n"
                         "HostTable BEGIN\n" + hosts + "HostTable END\n\nVendorTable BEGIN\nVendorTable END\n\n"
                         "AETable BEGIN\nARCHIVE " + Directory + "/db RW (200, 256mb) ANY\nAETable END\n";
    if (!WriteFile(Directory + "/dcmqrscp.cfg", config)) return false;
    return Program.Start({"dcmqrscp", "-c", Directory + "/dcmqrscp.cfg", std::to_string(Port)}) && WaitForPort(Port, 10);
  }
};

}  // namespace dimsekit
