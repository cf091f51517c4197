// dimsekit archive PORT -o DIR [--peers FILE]: a small archive on one
// port. It keeps every object it is sent as a durable file in DIR (as
// receive does) and files it in DIR's SQLite index, answers C-ECHO, C-FIND
// at every level of the Patient Root and Study Root models from the index,
// C-MOVE to the AE titles of the peers file, and C-GET (the objects sent
// back on the requester's association, for the classes it took the SCP
// role of). At start the index and
// the folder are made to agree (files without a row indexed, rows without
// a file dropped). One line per object kept, as receive's:
//   kept 1.2.3.4 from STORESCU: CTImageStorage, 5234 bytes, ExplicitVRLittleEndian
// dimsekit archive --reindex DIR rebuilds DIR's index from its files and
// ends:
//   indexed 1200 files of DIR: 1200 instances (3 files are not DICOM objects)
// Every association is served on a thread of its own (ConcurrentAcceptor),
// until SIGINT or SIGTERM stops it cleanly or --associations N were served.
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
#include "tool/dimsekit_cli/store_lines.h"
#include "tool/program_stop.h"
#include "tool/test_settings.h"
#include <dimsekit/archive/archive_index.h>
#include <dimsekit/archive/archive_peers.h>
#include <dimsekit/archive/archive_query.h>
#include <dimsekit/archive/archive_retrieve.h>
#include <dimsekit/archive/archive_storage.h>
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/folder_storage.h>
#include <dimsekit/dimse/sop_classes.h>
#include <dimsekit/dimse/uid_elements.h>
#include <dimsekit/dimse/verification.h>
#include <dimsekit/model/common_tags.h>
#include <dimsekit/net/concurrent_acceptor.h>
#include <dimsekit/net/socket.h>

namespace dimsekit::tool::cli {

namespace {

struct ArchiveSettings {
  std::string Port;
  std::string Folder;
  std::string PeersFile;
  std::string Reindex;  // a folder: rebuild its index and end
  AssociationSettings Association;
  ListeningOptions Listening;
};
ArchiveSettings Options;

// Opened once before any association; shared by every association's thread.
FolderStorage Files;
ArchiveIndex Index;
ArchivePeers Peers;
std::atomic<bool> AnyStoreFailed{false};

// One association's storage: keeps and files through the shared folder and index, and says each store.
class LoggedArchiveStorage : public ArchiveStorage {
 public:
  explicit LoggedArchiveStorage(const std::string& calling) : ArchiveStorage(Files, Index), calling_(calling) {}

  uint16_t HandleStore(DICOMDataObject* dataSet, PDU_Service* pdu) override {
    const StoreLine line(dataSet, pdu);
    const uint16_t status = ArchiveStorage::HandleStore(dataSet, pdu);
    line.Say(status, calling_, Options.Folder, Last().FileName, Last().ErrorComment, AnyStoreFailed);
    return status;
  }

 private:
  std::string calling_;
};

// The query model a C-FIND or C-MOVE request names; -1 for another class.
int RequestModel(DICOMCommandObject& command, const char* patientRoot, const char* studyRoot) {
  UID named;
  UIDFromVR(named, command.GetVR(CommandGroup, AffectedSOPClassUIDElement));
  if (!std::strcmp(named.GetBuffer(), patientRoot)) return PatientRootModel;
  if (!std::strcmp(named.GetBuffer(), studyRoot)) return StudyRootModel;
  return -1;
}

const char* LevelName(int level) { return level >= 0 ? LevelTexts[level] : "no known"; }

// The archive's own AE title (--aet, else DIMSEKIT), the calling title of its moves.
const char* OwnTitle() {
  return Options.Association.CallingTitle.empty() ? DefaultCallingTitle : Options.Association.CallingTitle.c_str();
}

// C-FIND and C-MOVE of either model from the index; false when the request
// names another class or could not be answered.
bool ServeQuery(ReceivingService& pdu, DICOMCommandObject& command, const std::string& calling) {
  int model = RequestModel(command, PatientRootQueryUID, StudyRootQueryUID);
  if (model < 0) return false;
  ArchiveQuery query(Index, static_cast<QueryModel>(model));
  int answered = query.Read(&pdu, &command);
  Detail(1, "find from %s at %s level: %u match%s", calling.c_str(), LevelName(query.LastLevel), query.LastMatches,
         query.LastMatches == 1 ? "" : "es");
  return answered != 0;
}

bool ServeMove(ReceivingService& pdu, DICOMCommandObject& command, const std::string& calling) {
  int model = RequestModel(command, PatientRootRetrieveUID, StudyRootRetrieveUID);
  if (model < 0) return false;
  ArchiveRetrieve retrieve(Index, static_cast<QueryModel>(model), &Peers, OwnTitle());
  int answered = retrieve.Read(&pdu, &command);
  if (!retrieve.LastDestination.empty() && !retrieve.LastDestinationKnown)
    Note("move from %s to %s refused: the peers file does not list %s (A801H)", calling.c_str(),
         retrieve.LastDestination.c_str(), retrieve.LastDestination.c_str());
  else
    Detail(1, "move from %s to %s at %s level: %u instance%s", calling.c_str(), retrieve.LastDestination.c_str(),
           LevelName(retrieve.Objects.LastLevel), retrieve.Objects.LastCollected,
           retrieve.Objects.LastCollected == 1 ? "" : "s");
  return answered != 0;
}

// C-GET of either model: the same retrieve over the index, its objects sent
// back on the requester's association; false as ServeQuery.
bool ServeGet(ReceivingService& pdu, DICOMCommandObject& command, const std::string& calling) {
  UID named;
  UIDFromVR(named, command.GetVR(CommandGroup, AffectedSOPClassUIDElement));
  for (QueryModel model : {PatientRootModel, StudyRootModel}) {
    ArchiveRetrieve retrieve(Index, model, &Peers, OwnTitle());
    UID getClass;
    if (!retrieve.GetGetClassUID(getClass) || std::strcmp(getClass.GetBuffer(), named.GetBuffer())) continue;
    int answered = retrieve.Read(&pdu, &command);
    Detail(1, "get from %s at %s level: %u instance%s", calling.c_str(), LevelName(retrieve.Objects.LastLevel),
           retrieve.Objects.LastCollected, retrieve.Objects.LastCollected == 1 ? "" : "s");
    return answered != 0;
  }
  return false;
}

void ServeAssociation(ReceivingService& pdu) {
  const std::string calling = pdu.CallingTitle();
  Detail(1, "association from %s accepted", calling.c_str());
  LoggedArchiveStorage storage(calling);
  Verification verification;
  DICOMCommandObject command;
  while (pdu.Read(&command)) {
    const uint16_t field = command.GetUInt16(CommandGroup, CommandFieldElement);
    bool served = true;
    if (field == CEchoRQCommand && verification.Read(&pdu, &command)) {
      Detail(1, "echo from %s answered", calling.c_str());
    } else if (field == CStoreRQCommand) {
      if (!ServeStore(pdu, command, storage, calling, AnyStoreFailed)) break;
    } else if (field == CFindRQCommand) {
      served = ServeQuery(pdu, command, calling);
    } else if (field == CMoveRQCommand) {
      served = ServeMove(pdu, command, calling);
    } else if (field == CGetRQCommand) {
      served = ServeGet(pdu, command, calling);
    } else if (field == CCancelRQCommand) {
      // A cancel that came after its request was answered has nothing left to stop.
    } else {
      served = false;
    }
    if (!served) {
      if (!pdu.Link.Connected) break;
      Failure("%s sent a request (command %04XH) that archive does not answer: association aborted", calling.c_str(),
              field);
      pdu.Abort();
      break;
    }
    command.Reset();
  }
  Detail(1, "association from %s ended", calling.c_str());
}

void SayNotIndexable(const std::string& folder, const ReconcileCounts& counts) {
  if (counts.NotIndexable)
    Note("%u file%s of %s not indexed: not DICOM, or without a SOP Instance UID", counts.NotIndexable,
         counts.NotIndexable == 1 ? "" : "s", folder.c_str());
}

void SayReconciled(const std::string& folder, const ReconcileCounts& counts) {
  Detail(1, "index of %s: %llu instances; %u files indexed, %u rows without a file dropped", folder.c_str(),
         static_cast<unsigned long long>(counts.Instances), counts.FilesIndexed, counts.RowsRemoved);
  SayNotIndexable(folder, counts);
}

int RunReindex() {
  const std::string& folder = Options.Reindex;
  struct stat info;
  const int found = stat(folder.c_str(), &info);
  if (found != 0 || !S_ISDIR(info.st_mode)) {
    // errno says why only when stat failed; a file that is there is no folder.
    Failure("cannot use folder %s: %s", folder.c_str(), std::strerror(found != 0 ? errno : ENOTDIR));
    return ExitLocalFailure;
  }
  ReconcileCounts counts;
  if (!Index.Open(folder.c_str()) || !Index.Rebuild(counts)) {
    Failure("cannot index %s: %s", folder.c_str(), Index.FailureReason().c_str());
    return ExitLocalFailure;
  }
  Result("indexed %u files of %s: %llu instances", counts.FilesIndexed, folder.c_str(),
         static_cast<unsigned long long>(counts.Instances));
  SayNotIndexable(folder, counts);
  return ExitSuccess;
}

int RunArchive() {
  if (!Options.Reindex.empty()) return RunReindex();
  if (Options.Port.empty() || Options.Folder.empty()) {
    Failure("archive needs PORT and -o DIR (or --reindex DIR); see dimsekit archive --help");
    return ExitUsage;
  }
  if (!ResolveSyntaxes(Options.Association)) return ExitUsage;
  if (!Options.PeersFile.empty() && !Peers.Load(Options.PeersFile.c_str())) {
    Failure("cannot use peers file %s: %s", Options.PeersFile.c_str(), Peers.FailureReason().c_str());
    return ExitLocalFailure;
  }
  Files.ReplaceDuplicates = 1;  // an instance sent again replaces its file, as its row
  if (!Files.Open(Options.Folder.c_str())) {
    Failure("cannot use folder %s: %s", Options.Folder.c_str(), Files.FailureReason());
    return ExitLocalFailure;
  }
  ReconcileCounts counts;
  if (!Index.Open(Options.Folder.c_str()) || !Index.Reconcile(counts)) {
    Failure("cannot index %s: %s", Options.Folder.c_str(), Index.FailureReason().c_str());
    return ExitLocalFailure;
  }
  SayReconciled(Options.Folder, counts);

  AssociationServer archiver(Options.Association, Options.Listening, ServeAssociation);
  return ListenAndServe(archiver, {Options.Association, Options.Listening, Options.Port,
                                    "archive in " + Options.Folder},
                        AnyStoreFailed);
}

}  // namespace

Command AddArchiveCommand(CLI::App& program) {
  CLI::App* command = program.add_subcommand(
      "archive",
      "a small archive: keep what is sent to PORT in a folder with an SQLite index, answer C-ECHO, C-FIND, "
      "C-MOVE and C-GET from it (dcmqrscp)");
  AddPortOperand(command, Options.Port, "PORT", "TCP port to listen on");
  command->get_option("PORT")->required(false);
  command->add_option("-o,--output", Options.Folder, "the archive's folder (created when missing)");
  command->add_option("--peers", Options.PeersFile,
                      "the move destinations, one per line: AE title, host, port ('#' starts a comment)");
  command->add_option("--reindex", Options.Reindex, "rebuild the index of this archive folder from its files, then end");
  AddListeningOptions(command, Options.Listening);
  AddAcceptorOptions(command, Options.Association);
  AddTLSOptions(command, Options.Association.TLS, TLSContext::Server);
  AddAcceptOption(command, Options.Association);
  AddOutputOptions(command);
  return {command, RunArchive};
}

}  // namespace dimsekit::tool::cli
