// checked_acceptor: a storage and verification acceptor whose peers are
// checked against a configuration file (CheckedPDU_Service).
//
//   checked_acceptor <port> <configuration file> [associations]
//
// Every association is negotiated against the file (read afresh for each
// one, so edits take effect at the next association); C-ECHO requests are
// answered with success, C-STORE requests are read and answered with success
// (the images are not kept). With a count it ends after serving that many
// associations, otherwise it serves until accepting fails.
#include <cstdio>
#include <cstdlib>

#include <dimsekit/dimse/c_echo.h>
#include <dimsekit/dimse/c_store.h>
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/net/checked_pdu_service.h>
#include <dimsekit/net/socket.h>

// The toolkit's names live in namespace dimsekit; this program has no names
// of its own that could meet them, so it takes them all.
using namespace dimsekit;

namespace {

const char* const VerificationUID = "1.2.840.10008.1.1";

class EchoAnswer : public CEchoRSP {
 public:
  int GetUID(UID& uid) override {
    uid.Set(VerificationUID);
    return 1;
  }
};

// The response takes the request's SOP class.
class StoreAnswer : public CStoreRSP {
 public:
  int GetUID(UID&) override { return 0; }
};

// Answers requests until the peer releases or sends something else.
void Serve(CheckedPDU_Service& service) {
  EchoAnswer echo;
  StoreAnswer store;
  for (;;) {
    DICOMCommandObject* request = new DICOMCommandObject;
    if (!service.Read(request)) {
      delete request;
      return;
    }
    uint16_t command = request->GetUInt16(CommandGroup, CommandFieldElement);
    if (command == CEchoRQCommand) {
      echo.Write(&service, request, SuccessStatus);
    } else if (command == CStoreRQCommand) {
      DICOMDataObject* image = new DICOMDataObject;
      int read = service.Read(image);
      delete image;
      if (!read) {
        delete request;
        return;
      }
      store.Write(&service, request, SuccessStatus);
    } else {
      delete request;
      return;
    }
    delete request;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: checked_acceptor <port> <configuration file> [associations]\n");
    return 2;
  }
  const char* port = argv[1];
  const char* configuration = argv[2];
  long limit = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 0;

  Socket listener;
  if (!listener.Listen(port)) {
    std::fprintf(stderr, "checked_acceptor: cannot listen on port %s\n", port);
    return 1;
  }
  for (long served = 0; limit <= 0 || served < limit; ++served) {
    if (!listener.Accept()) return 1;
    CheckedPDU_Service service(configuration);
    if (service.AcceptConnection(listener.TakeDataSocket())) Serve(service);
    std::fflush(stdout);
  }
  return 0;
}
