// dimsekit receive PORT -o DIR: a storage provider that keeps every object
// it is sent as a durable Part-10 file in DIR (the toolkit's FolderStorage:
// named by its SOP Instance UID, in the transfer syntax it came in, Success
// only once it is on the disk), answers C-ECHO, and logs one line per
// object on standard output:
//   kept 1.2.3.4 from STORESCU: CTImageStorage, 5234 bytes, ExplicitVRLittleEndian
// A store that could not be kept is answered with its failure and said on
// standard error. Every association is served on a thread of its own
// (the toolkit's ConcurrentAcceptor), until SIGINT or SIGTERM stops it
// cleanly or --associations N have been served.
#include <CLI/CLI.hpp>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "tool/dimsekit_cli/association.h"
#include "tool/dimsekit_cli/commands.h"
#include "tool/dimsekit_cli/exit_codes.h"
#include "tool/dimsekit_cli/options.h"
#include "tool/dimsekit_cli/output.h"
#include "tool/dimsekit_cli/receiving_service.h"
#include "tool/dimsekit_cli/serving.h"
#include "tool/dimsekit_cli/syntax_names.h"
#include "tool/program_stop.h"
#include "tool/test_settings.h"
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/folder_storage.h>
#include <dimsekit/dimse/sop_class_names.h>
#include <dimsekit/dimse/status_meaning.h>
#include <dimsekit/dimse/uid_elements.h>
#include <dimsekit/dimse/verification.h>
#include <dimsekit/model/common_tags.h>
#include <dimsekit/net/accepted_connection.h>
#include <dimsekit/net/concurrent_acceptor.h>
#include <dimsekit/net/socket.h>

namespace dimsekit::tool::cli {

namespace {

struct ReceiveSettings {
  std::string Port;
  std::string Folder;
  AssociationSettings Association;
  ListeningOptions Listening;
};
ReceiveSettings Options;

// Opened once before any association; Keep may be called from any thread.
FolderStorage Shared;
std::atomic<bool> AnyStoreFailed{false};

const char* ClassText(const UID& uid) {
  const char* keyword = SOPClassKeyword(uid.GetBuffer());
  return keyword ? keyword : uid.GetBuffer();
}

// One association's provider: keeps through the shared folder and logs.
class LoggedStorage : public FolderStorage {
 public:
  explicit LoggedStorage(const std::string& calling) : calling_(calling) {}

  uint16_t HandleStore(DICOMDataObject* dataSet, PDU_Service* pdu) override {
    UID sopClass, instance, syntax;
    UIDFromVR(sopClass, dataSet->GetVR(SOPClassUIDGroup, SOPClassUIDElement));
    UIDFromVR(instance, dataSet->GetVR(SOPInstanceUIDGroup, SOPInstanceUIDElement));
    pdu->GetTransferSyntaxUID(pdu->ReceivedContextID, syntax);
    uint16_t status = Shared.Keep(dataSet, pdu, outcome_);
    if (status == SuccessStatus) {
      Result("kept %s from %s: %s, %lld bytes, %s%s%s", instance.GetBuffer(), calling_.c_str(), ClassText(sopClass),
             FileSize(outcome_.FileName), SyntaxKeyword(syntax.GetBuffer()).c_str(),
             std::strcmp(outcome_.FileName, instance.GetBuffer()) ? ", as " : "",
             std::strcmp(outcome_.FileName, instance.GetBuffer()) ? outcome_.FileName : "");
    } else {
      AnyStoreFailed = true;
      Failure("not kept %s from %s: %04XH (%s): %s", instance.GetBuffer(), calling_.c_str(), status,
              StatusMeaning(CStoreRSPCommand, status), outcome_.ErrorComment);
    }
    return status;
  }
  const char* GetErrorComment() override { return outcome_.ErrorComment; }

 private:
  long long FileSize(const char* name) {
    struct stat info;
    std::string path = Options.Folder + "/" + name;
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
  }
  std::string calling_;
  StoreOutcome outcome_;
};

std::string CommandName(uint16_t field) {
  switch (field) {
    case CFindRQCommand:
      return "C-FIND";
    case CMoveRQCommand:
      return "C-MOVE";
    case CGetRQCommand:
      return "C-GET";
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "command %04XH", field);
      return text;
    }
  }
}

// Answers C-ECHO and C-STORE until the association ends; anything else
// ends it with an A-ABORT, since receive cannot answer it.
void ServeAssociation(ReceivingService& pdu) {
  const std::string calling = pdu.CallingTitle();
  Detail(1, "association from %s accepted", calling.c_str());
  LoggedStorage storage(calling);
  Verification verification;
  DICOMCommandObject command;
  while (pdu.Read(&command)) {
    const uint16_t field = command.GetUInt16(CommandGroup, CommandFieldElement);
    if (field == CEchoRQCommand && verification.Read(&pdu, &command)) {
      Detail(1, "echo from %s answered", calling.c_str());
    } else if (field == CStoreRQCommand) {
      DICOMDataObject dataSet;
      if (!storage.Read(&pdu, &command, &dataSet)) {
        if (!pdu.DecodeFailed) break;
        // Whole but not decodable: answered, and the peer may go on.
        AnyStoreFailed = true;
        Failure("not kept an object from %s: its data set cannot be decoded", calling.c_str());
        storage.CStoreRSP::Write(&pdu, &command, CannotUnderstandStatus, "the data set cannot be decoded");
      }
    } else {
      Failure("%s sent a %s, which receive does not answer: association aborted", calling.c_str(),
              CommandName(field).c_str());
      pdu.Abort();
      break;
    }
    command.Reset();
  }
  Detail(1, "association from %s ended", calling.c_str());
}

// Every association on a thread of its own, up to --max-associations at
// once, each held to the command line's time-outs.
class Receiver : public CommandLineAcceptor {
 public:
  explicit Receiver(const std::vector<std::string>& accept) : accept_(accept) {}

 protected:
  void ServeAssociation(AcceptedConnection& connection) override {
    ReceivingService pdu(Options.Association, accept_);
    if (!pdu.Accept(connection)) return;
    if (Output.Verbose >= 2) DumpProtection(pdu.Link);
    ServeAssociation(pdu);
    // The association ends when pdu is destroyed; after the last one wanted, so does receive.
    if (Options.Listening.Associations && ++served_ == Options.Listening.Associations) RequestStop();
  }

 private:
  void ServeAssociation(ReceivingService& pdu) { cli::ServeAssociation(pdu); }
  const std::vector<std::string>& accept_;
  std::atomic<int> served_{0};
};

int RunReceive() {
  if (!ResolveSyntaxes(Options.Association)) return ExitUsage;
  const std::vector<std::string>& syntaxes = Options.Association.Syntaxes;
  if (!Shared.Open(Options.Folder.c_str())) {
    Failure("cannot use folder %s: %s", Options.Folder.c_str(), Shared.FailureReason());
    return ExitLocalFailure;
  }
  Receiver receiver(syntaxes);
  return ListenAndServe(receiver, {Options.Association, Options.Listening, Options.Port,
                                    "keeping objects in " + Options.Folder},
                        AnyStoreFailed);
}

}  // namespace

Command AddReceiveCommand(CLI::App& program) {
  CLI::App* command = program.add_subcommand(
      "receive", "storage provider: keep every object sent to PORT as a file in a folder, answer C-ECHO (storescp)");
  AddPortOperand(command, Options.Port, "PORT", "TCP port to listen on");
  command->add_option("-o,--output", Options.Folder, "folder the objects are kept in (created when missing)")
      ->required();
  AddListeningOptions(command, Options.Listening);
  AddAcceptorOptions(command, Options.Association);
  AddTLSOptions(command, Options.Association.TLS, TLSContext::Server);
  AddAcceptOption(command, Options.Association);
  AddOutputOptions(command);
  return {command, RunReceive};
}

}  // namespace dimsekit::tool::cli
