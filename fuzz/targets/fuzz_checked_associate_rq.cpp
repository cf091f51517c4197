// The checked acceptor: an A-ASSOCIATE-RQ answered by a CheckedPDU_Service
// configured with titles, classes, syntaxes and the application context.
#include "fuzz/fuzz_support.h"
#include <dimsekit/net/checked_pdu_service.h>

using namespace dimsekit;

// Feeds each input as a connection's bytes to a freshly built service, whose configuration file is
// written on the first call only and reused by path for every later input.
static const char* ConfigurationPath() {
  static std::string path;
  if (path.empty()) {
    // The process id keeps fuzzers running side by side from overwriting each other's file.
    path = "/dev/shm/dimsekit-fuzz-checked-" + std::to_string(getpid()) + ".cfg";
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) std::abort();
    std::fputs("# checked acceptor used by the fuzzer\n"
               "ME ME RemoteAE\n"
               "PEER PEER LocalAE\n"
               "Verification 1.2.840.10008.1.1 sop\n"
               "CT 1.2.840.10008.5.1.4.1.1.2 abstract\n"
               "Implicit 1.2.840.10008.1.2 transfer\n"
               "ExplicitLittle 1.2.840.10008.1.2.1 transfer\n"
               "DICOM 1.2.840.10008.3.1.1.1 Application\n", file);
    std::fclose(file);
  }
  // The pointer stays valid because the static string is not changed again once set.
  return path.c_str();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Start(size);
  int peer = -1;
  int end = fuzz::StreamOf(data, size, &peer);
  {
    // The inner block destroys the service before peer is closed, so its destructor still runs
    // with the far end open.
    CheckedPDU_Service service(ConfigurationPath());
    service.Link.ReceiveTimeout = 0;
    service.AcceptConnection(end);
  }
  close(peer);
  return 0;
}
