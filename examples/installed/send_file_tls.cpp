// send_file_tls: stores one DICOM file on a remote application entity with
// C-STORE over TLS, using the toolkit as an installed library.
//
//   send_file_tls FILE HOST PORT CA [CERTIFICATE KEY]
//
// CA is the PEM file (or folder) of the authorities that signed the
// server's certificate; CERTIFICATE and KEY are this end's, for a server
// that asks for one. Exit code 0 when the peer answered the store with
// status 0000H.
#include <cstdio>
#include <memory>
#include <string>

#include <dimsekit/dimse/run_time_class_storage.h>
#include <dimsekit/net/pdu_service.h>
#include <dimsekit/platform/tls_context.h>

using dimsekit::DICOMDataObject;
using dimsekit::PDU_Service;
using dimsekit::RunTimeClassStorage;
using dimsekit::TLSContext;
using dimsekit::TLSSettings;
using dimsekit::UID;

int main(int argc, char** argv) {
  if (argc != 5 && argc != 7) {
    std::fprintf(stderr, "usage: send_file_tls FILE HOST PORT CA [CERTIFICATE KEY]\n");
    return 2;
  }

  // What this end presents and whom it trusts. A client verifies the
  // server's certificate by default; CheckHostName would also hold it to the
  // host name given to Connect (DICOM peers are often addressed by IP, so
  // that is a choice to make).
  TLSSettings settings;
  settings.Authorities = argv[4];
  if (argc == 7) {
    settings.Certificate = argv[5];
    settings.Key = argv[6];
  }
  // The context reads the files once; a wrong path or a key that does not
  // fit the certificate is said here, before any connection.
  std::string reason;
  std::shared_ptr<const TLSContext> tls = TLSContext::Create(TLSContext::Client, settings, &reason);
  if (!tls) {
    std::fprintf(stderr, "%s\n", reason.c_str());
    return 1;
  }

  PDU_Service association;
  // With a TLS context on its Link, the association travels inside TLS;
  // nothing else about the association changes.
  association.Link.TLS = tls;

  std::unique_ptr<DICOMDataObject> dataSet(association.LoadDICOMFile(argv[1]));
  if (!dataSet) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 1;
  }
  RunTimeClassStorage storage;
  storage.SetUID(dataSet.get());

  association.SetApplicationContext(UID(dimsekit::DICOMApplicationContextUID));
  association.SetLocalTitle("SENDFILE");
  association.SetRemoteTitle("ANY-SCP");
  association.AddAbstractSyntax(storage.ClassUID);

  if (!association.Connect(argv[2], argv[3])) {
    // The Link says why: the system's reason, or TLS's ("TLS: the server's
    // certificate has expired").
    const char* why = association.Link.FailureReason();
    std::fprintf(stderr, "cannot associate: %s\n", *why ? why : "refused");
    return 1;
  }
  std::printf("%s\n", association.Link.Protection().c_str());

  int stored = storage.Write(&association, dataSet.get());
  association.Close();
  std::printf(stored ? "stored\n" : "store failed\n");
  return stored ? 0 : 1;
}
