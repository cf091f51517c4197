// title_acceptor: a DICOM acceptor that only lets in peers calling with one
// AE title, answers their C-ECHO requests, and keeps every image they store
// as a file in FOLDER through the toolkit's FolderStorage provider. It
// shows how an application adapts the association engine (deriving from
// PDU_Service and overriding its acceptance hooks) and a provider
// (deriving from FolderStorage and extending its store hook). The
// toolkit's names are written with their namespace, dimsekit::.
//
//   title_acceptor PORT ALLOWED_CALLING_AE FOLDER [ASSOCIATIONS]
//
// Serves ASSOCIATIONS associations (default 1), then prints the count.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dimsekit/dimse/folder_storage.h>
#include <dimsekit/dimse/verification.h>
#include <dimsekit/net/pdu_service.h>

// The hooks are asked while an A-ASSOCIATE-RQ is examined. Refusing the
// calling title makes the engine answer with A-ASSOCIATE-RJ (result 1,
// source 1, reason 3) before anything else is looked at.
class TitleCheckingService : public dimsekit::PDU_Service {
 public:
  explicit TitleCheckingService(const char* allowed) : Allowed(allowed) {}

  // title16 is the 16-character field as received, padded with spaces.
  int AcceptCallingAETitle(const char* title16) override {
    size_t length = std::strlen(Allowed);
    if (length > 16 || std::strncmp(title16, Allowed, length) != 0) return 0;
    for (size_t i = length; i < 16; ++i)
      if (title16[i] != ' ') return 0;
    return 1;
  }

  // The default accepts implicit VR little endian only; also take explicit
  // VR little endian, which most modern peers offer first.
  int AcceptTransferSyntax(dimsekit::TransferSyntax& syntax) override {
    return std::strcmp(syntax.UID.Text, "1.2.840.10008.1.2.1") == 0 || dimsekit::PDU_Service::AcceptTransferSyntax(syntax);
  }

 private:
  const char* Allowed;
};

// A storage provider for every SOP class (its ClassUID is left empty).
// HandleStore sees each received data set before the C-STORE-RSP is sent;
// FolderStorage's keeps it on the disk, and its result becomes the status:
// 0000H only for a file written whole, else a failure whose Error Comment
// says why.
class CountingStorage : public dimsekit::FolderStorage {
 public:
  int Kept = 0;
  uint16_t HandleStore(dimsekit::DICOMDataObject* dataSet, dimsekit::PDU_Service* pdu) override {
    uint16_t status = dimsekit::FolderStorage::HandleStore(dataSet, pdu);
    if (status != 0x0000) {
      std::fprintf(stderr, "not kept: %s\n", Last().ErrorComment);
      return status;
    }
    std::printf("kept %s\n", Last().FileName);
    ++Kept;
    return status;
  }
};

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: title_acceptor PORT ALLOWED_CALLING_AE FOLDER [ASSOCIATIONS]\n");
    return 2;
  }
  int associations = argc > 4 ? std::atoi(argv[4]) : 1;
  CountingStorage storage;
  // The folder is created when missing; leftovers of a writer that died are removed.
  if (!storage.Open(argv[3])) {
    std::fprintf(stderr, "cannot use folder %s: %s\n", argv[3], storage.FailureReason());
    return 1;
  }
  dimsekit::Verification verification;

  for (int served = 0; served < associations; ++served) {
    TitleCheckingService association(argv[2]);
    // Listen waits for one connection and negotiates; a refused peer makes
    // it return 0 (that peer has been answered with the rejection).
    if (!association.Listen(argv[1])) continue;

    // Each message arrives as a command set, read by the application and
    // offered to the service classes in turn until one handles it. Read
    // returns 0 when the peer releases or aborts.
    for (;;) {
      dimsekit::DICOMCommandObject command;
      if (!association.Read(&command)) break;
      if (verification.Read(&association, &command)) continue;
      dimsekit::DICOMDataObject dataSet;
      if (storage.Read(&association, &command, &dataSet)) continue;
      std::fprintf(stderr, "unhandled request\n");
      break;
    }
    // The PDU_Service destructor releases what is left of the association.
  }
  std::printf("kept %d images\n", storage.Kept);
  return 0;
}
