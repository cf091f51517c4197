// dimsekit move HOST PORT --dest AE -L LEVEL -k KEY=VALUE...: C-MOVE of
// what the keys match to the application entity AE (-aem AE as DCMTK has
// it), with the sub-operation counts as each response brings them:
//   pending: 3 completed, 0 failed, 0 warning, 5 remaining
//   move to STORE: success (0000H): 8 completed, 0 failed, 0 warning
// and, on standard error, each instance the final response lists as failed:
//   dimsekit move: failed instance 1.2.3.4.5
// A failed sub-operation (an object the destination refused, or the
// archive could not send) makes the exit code 1, even under a warning.
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <string>

#include "tool/dimsekit_cli/association.h"
#include "tool/dimsekit_cli/commands.h"
#include "tool/dimsekit_cli/exit_codes.h"
#include "tool/dimsekit_cli/failed_list.h"
#include "tool/dimsekit_cli/options.h"
#include "tool/dimsekit_cli/output.h"
#include "tool/dimsekit_cli/query_keys.h"
#include "tool/dimsekit_cli/retrieve_progress.h"
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/standard_retrieve.h>
#include <dimsekit/dimse/status_meaning.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit::tool::cli {

namespace {

struct MoveSettings {
  Peer Target;
  AssociationSettings Association;
  QuerySettings Query;
  std::string Destination;
};
MoveSettings Settings;

int RunMove() {
  std::vector<QueryKey> keys;
  if (!ReadQueryKeys(Settings.Query, keys) || !ResolveSyntaxes(Settings.Association)) return ExitUsage;
  PDU_Service pdu;
  const char* model = RetrieveModelUID(Settings.Query);
  Propose(pdu, model, Settings.Association);
  if (!Associate(pdu, Settings.Association, Settings.Target)) return ExitAssociation;

  RetrieveProgress mover(model);
  DICOMDataObject identifier;
  BuildIdentifier(Settings.Query, keys, identifier);
  mover.Write(&pdu, &identifier, Settings.Destination.c_str());
  Release(pdu, Settings.Association);
  if (!mover.Finished) {
    Failure("the association ended before the move's final answer");
    return ExitAssociation;
  }
  const uint16_t status = mover.FinalStatus;
  const char* meaning = StatusMeaning(CMoveRSPCommand, status);
  const char* separator = mover.ErrorComment.empty() ? "" : ": ";
  if (!IsSuccessStatus(status)) {
    Failure("the move to %s failed: %04XH (%s)%s%s; %u completed, %u failed, %u warning", Settings.Destination.c_str(),
            status, meaning, separator, mover.ErrorComment.c_str(), mover.Last.Completed, mover.Last.Failed,
            mover.Last.Warning);
    SayFailedInstances(mover.FailedInstances);
    return ExitDicomFailure;
  }
  Result("move to %s: %s (%04XH): %u completed, %u failed, %u warning", Settings.Destination.c_str(), meaning, status,
         mover.Last.Completed, mover.Last.Failed, mover.Last.Warning);
  SayFailedInstances(mover.FailedInstances);
  if (mover.Last.Failed) {
    Failure("%u sub-operation%s of the move to %s failed", mover.Last.Failed, mover.Last.Failed == 1 ? "" : "s",
            Settings.Destination.c_str());
    return ExitDicomFailure;
  }
  return ExitSuccess;
}

}  // namespace

Command AddMoveCommand(CLI::App& program) {
  CLI::App* command =
      program.add_subcommand("move", "C-MOVE: have a DICOM archive send what the keys match to an AE (movescu)");
  AddPeerOperands(command, Settings.Target);
  AddTitleOption(command, "--dest,--aem", Settings.Destination, "the move destination's AE title; also -aem", true);
  AddQueryOptions(command, Settings.Query);
  AddRequesterOptions(command, Settings.Association);
  AddTLSOptions(command, Settings.Association.TLS, TLSContext::Client);
  AddProposeOption(command, Settings.Association);
  AddOutputOptions(command);
  return {command, RunMove};
}

}  // namespace dimsekit::tool::cli
