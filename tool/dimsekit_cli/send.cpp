// dimsekit send HOST PORT PATH...: C-STORE of files and folders (folders
// recursively), as many objects on one association as its presentation
// contexts allow. Files that are not DICOM are passed over with a note;
// each file that fails gets a line with the status and its meaning; a
// summary line always ends the run:
//   sent 198 of 200, 2 failed
// Files are read twice, once to learn what to propose and once to send,
// so that no more than one object is held in memory at a time.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tool/dimsekit_cli/association.h"
#include "tool/dimsekit_cli/commands.h"
#include "tool/dimsekit_cli/exit_codes.h"
#include "tool/dimsekit_cli/file_list.h"
#include "tool/dimsekit_cli/output.h"
#include "tool/dimsekit_cli/progress.h"
#include "tool/dimsekit_cli/send_proposal.h"
#include "tool/dimsekit_cli/syntax_names.h"
#include <dimsekit/coding/implicit_vrs.h>
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/run_time_class_storage.h>
#include <dimsekit/dimse/sop_class_names.h>
#include <dimsekit/dimse/status_meaning.h>
#include <dimsekit/dimse/uid_elements.h>
#include <dimsekit/model/common_tags.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit::tool::cli {

namespace {

struct SendSettings {
  Peer Target;
  AssociationSettings Association;
  std::vector<std::string> Paths;
};
SendSettings Settings;

// What the run came to, for the summary and the exit code.
struct Tally {
  unsigned Total = 0;    // DICOM files to send, and files that could not be read
  unsigned Sent = 0;     // answered success or a warning
  unsigned Skipped = 0;  // not DICOM
  int Code = ExitSuccess;
};

std::string ClassText(const UID& uid) {
  const char* keyword = SOPClassKeyword(uid.GetBuffer());
  return keyword ? keyword : uid.GetBuffer();
}

// Why a file cannot be opened, or "" when it can.
std::string OpenFailure(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::strerror(errno);
  std::fclose(file);
  return "";
}

// The first pass: each file that is a DICOM object becomes an item to send
// with its SOP class and transfer syntax; the others are noted.
std::vector<Item> Scan(const std::vector<std::string>& files, Tally& tally, ProgressBar& progress) {
  std::vector<Item> items;
  for (const std::string& path : files) {
    std::string failure = OpenFailure(path);
    if (!failure.empty()) {
      progress.Clear();
      Failure("failed %s: cannot read it: %s", path.c_str(), failure.c_str());
      ++tally.Total;
      tally.Code = Worse(tally.Code, ExitLocalFailure);
      continue;
    }
    PDU_Service codecs;
    std::unique_ptr<DICOMDataObject> object{codecs.LoadDICOMFile(path.c_str())};
    Item item;
    item.Path = path;
    if (!object || !UIDFromVR(item.SOPClass, object->GetVR(SOPClassUIDGroup, SOPClassUIDElement)) ||
        !object->GetVR(SOPInstanceUIDGroup, SOPInstanceUIDElement)) {
      progress.Clear();
      Note("skipped %s: not a DICOM file", path.c_str());
      ++tally.Skipped;
      continue;
    }
    item.Syntax = SyntaxOfObject(*object);
    items.push_back(item);
    ++tally.Total;
  }
  return items;
}

// Sends the items of one association; false when the association could
// not be made or ended, so that the rest are not tried.
bool SendBatch(const std::vector<Item>& batch, Tally& tally, ProgressBar& progress, unsigned& done) {
  PDU_Service pdu;
  pdu.KeepOwnSyntax = 1;  // a file goes in its own syntax whenever the peer took it
  ProposeFor(pdu, batch, Settings.Association.Syntaxes);
  if (!Associate(pdu, Settings.Association, Settings.Target)) return false;
  RunTimeClassStorage storage;
  for (size_t i = 0; i < batch.size(); ++i) {
    const Item& item = batch[i];
    progress.Show(done++);
    std::unique_ptr<DICOMDataObject> dataSet{pdu.LoadDICOMFile(item.Path.c_str())};
    if (!dataSet) {
      progress.Clear();
      Failure("failed %s: cannot read it any more", item.Path.c_str());
      tally.Code = Worse(tally.Code, ExitLocalFailure);
      continue;
    }
    // Written in an explicit syntax, an implicit file gets the VRs its own
    // values call for where the dictionary offers several.
    if (ReadInImplicitVR(*dataSet)) SettleImplicitVRs(*dataSet);
    std::string refusal = CarryFailure(pdu, item, *dataSet);
    if (!refusal.empty()) {
      progress.Clear();
      Failure("failed %s: %s", item.Path.c_str(), refusal.c_str());
      tally.Code = Worse(tally.Code, ExitDicomFailure);
      continue;
    }
    storage.SetUID(item.SOPClass);
    if (storage.Write(&pdu, dataSet.get())) {
      ++tally.Sent;
      if (storage.ResponseStatus != SuccessStatus) {
        progress.Clear();
        Note("sent %s with warning %04XH (%s)", item.Path.c_str(), storage.ResponseStatus,
             StatusMeaning(CStoreRSPCommand, storage.ResponseStatus));
      }
      Detail(1, "sent %s: %s", item.Path.c_str(), ClassText(item.SOPClass).c_str());
      continue;
    }
    progress.Clear();
    if (storage.ResponseStatus != SuccessStatus) {
      const char* comment = storage.ResponseErrorComment;
      Failure("failed %s: %04XH (%s)%s%s", item.Path.c_str(), storage.ResponseStatus,
              StatusMeaning(CStoreRSPCommand, storage.ResponseStatus), *comment ? ": " : "", comment);
      tally.Code = Worse(tally.Code, ExitDicomFailure);
      continue;
    }
    // No answer: the peer took too long, or the association broke off.
    // Either way nothing more can go on it.
    const size_t unsent = batch.size() - i - 1;
    if (pdu.ReadTimedOut)
      Failure("failed %s: no answer within %d s; %zu more not sent", item.Path.c_str(),
              Settings.Association.DimseTimeout, unsent);
    else
      Failure("failed %s: the association ended before the answer came; %zu more not sent", item.Path.c_str(), unsent);
    tally.Code = Worse(tally.Code, ExitAssociation);
    done += static_cast<unsigned>(unsent);
    if (pdu.Link.Connected) pdu.Abort();
    return false;
  }
  Release(pdu, Settings.Association);
  return true;
}

int RunSend() {
  if (!ResolveSyntaxes(Settings.Association)) return ExitUsage;
  Tally tally;
  std::vector<std::string> files;
  for (const std::string& path : Settings.Paths)
    if (!CollectFiles(path, files)) tally.Code = Worse(tally.Code, ExitLocalFailure);
  std::vector<Item> items;
  {
    ProgressBar scanning(0);
    items = Scan(files, tally, scanning);
  }
  ProgressBar progress(static_cast<unsigned>(items.size()));
  unsigned done = 0;
  for (const std::vector<Item>& batch : Batches(items, Settings.Association.Syntaxes)) {
    if (SendBatch(batch, tally, progress, done)) continue;
    if (tally.Code < ExitAssociation) tally.Code = ExitAssociation;
    break;
  }
  progress.Clear();
  const unsigned failed = tally.Total - tally.Sent;
  if (tally.Skipped)
    Result("sent %u of %u, %u failed; %u skipped, not DICOM", tally.Sent, tally.Total, failed, tally.Skipped);
  else
    Result("sent %u of %u, %u failed", tally.Sent, tally.Total, failed);
  if (failed && tally.Code == ExitSuccess) tally.Code = ExitDicomFailure;
  return tally.Code;
}

}  // namespace

Command AddSendCommand(CLI::App& program) {
  CLI::App* command =
      program.add_subcommand("send", "C-STORE: send DICOM files and folders (recursively) on one association (storescu)");
  AddPeerOperands(command, Settings.Target);
  command->add_option("PATH", Settings.Paths, "files and folders to send; files that are not DICOM are passed over")
      ->required();
  AddRequesterOptions(command, Settings.Association);
  AddTLSOptions(command, Settings.Association.TLS, TLSContext::Client);
  AddProposeOption(command, Settings.Association);
  AddOutputOptions(command);
  return {command, RunSend};
}

}  // namespace dimsekit::tool::cli
