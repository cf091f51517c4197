// send_file: stores one DICOM file on a remote application entity with
// C-STORE, using the toolkit as an installed library.
//
//   send_file FILE HOST PORT [CALLING_AE [CALLED_AE]]
//
// Exit code 0 when the peer answered the store with status 0000H.
#include <cstdio>

#include <dimsekit/dimse/run_time_class_storage.h>
#include <dimsekit/net/pdu_service.h>

// The toolkit's names live in namespace dimsekit; this program names the
// ones it uses with using-declarations.
using dimsekit::DICOMDataObject;
using dimsekit::PDU_Service;
using dimsekit::RunTimeClassStorage;
using dimsekit::UID;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: send_file FILE HOST PORT [CALLING_AE [CALLED_AE]]\n");
    return 2;
  }
  const char* calling = argc > 4 ? argv[4] : "SENDFILE";
  const char* called = argc > 5 ? argv[5] : "ANY-SCP";

  // One PDU_Service is one end of one association. It also reads files,
  // because file decoding uses the same codecs as the network.
  PDU_Service association;

  // The loaded object is ours: LoadDICOMFile hands over ownership.
  DICOMDataObject* dataSet = association.LoadDICOMFile(argv[1]);
  if (!dataSet) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }

  // A storage class whose SOP class UID comes from the data set itself:
  // SetUID reads (0008,0016) and strips its pad byte.
  RunTimeClassStorage storage;
  storage.SetUID(dataSet);

  // Every association names the DICOM application context and the titles,
  // and proposes the abstract syntaxes it will use (here just the image's
  // class; the transfer syntaxes offered are the service's default).
  association.SetApplicationContext(UID(dimsekit::DICOMApplicationContextUID));
  association.SetLocalTitle(calling);
  association.SetRemoteTitle(called);
  association.AddAbstractSyntax(storage.ClassUID);

  // Connect succeeds only when the peer accepted at least one context.
  if (!association.Connect(argv[2], argv[3])) {
    std::fprintf(stderr, "association refused or peer unreachable\n");
    delete dataSet;
    return 1;
  }

  // Write sends the C-STORE-RQ with the data set and waits for the
  // response. Sending drains the object: it is empty afterwards, but still
  // ours to delete.
  int stored = storage.Write(&association, dataSet);
  delete dataSet;

  // Close sends A-RELEASE-RQ and waits for the reply.
  association.Close();
  std::printf(stored ? "stored\n" : "store failed\n");
  return stored ? 0 : 1;
}
