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
#include "tool/dimsekit_cli/store_lines.h"
#include "tool/program_stop.h"
#include "tool/test_settings.h"
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/folder_storage.h>
#include <dimsekit/dimse/verification.h>
#include <dimsekit/model/common_tags.h>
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

// One association's provider: keeps through the shared folder and says each store.
class LoggedStorage : public FolderStorage {
 public:
  explicit LoggedStorage(const std::string& calling) : calling_(calling) {}

  uint16_t HandleStore(DICOMDataObject* dataSet, PDU_Service* pdu) override {
    const StoreLine line(dataSet, pdu);
    const uint16_t status = Shared.Keep(dataSet, pdu, outcome_);
    line.Say(status, calling_, Options.Folder, outcome_.FileName, outcome_.ErrorComment, AnyStoreFailed);
    return status;
  }
  const char* GetErrorComment() override { return outcome_.ErrorComment; }

 private:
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
      if (!ServeStore(pdu, command, storage, calling, AnyStoreFailed)) break;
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

int RunReceive() {
  if (!ResolveSyntaxes(Options.Association)) return ExitUsage;
  if (!Shared.Open(Options.Folder.c_str())) {
    Failure("cannot use folder %s: %s", Options.Folder.c_str(), Shared.FailureReason());
    return ExitLocalFailure;
  }
  AssociationServer receiver(Options.Association, Options.Listening, ServeAssociation);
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
