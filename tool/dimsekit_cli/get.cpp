// dimsekit get HOST PORT -L LEVEL -k KEY=VALUE... -o DIR: C-GET of what the
// keys match (getscu); the archive sends every object back on the same
// association, where it is kept as a durable Part-10 file in DIR (the
// toolkit's FolderStorage, as receive keeps them). One line per object and
// the sub-operation counts as each response brings them:
//   kept 1.2.3.4: CTImageStorage, 5234 bytes, ExplicitVRLittleEndian
//   pending: 1 completed, 0 failed, 0 warning, 2 remaining
//   get: success (0000H): 3 completed, 0 failed, 0 warning
// and, on standard error, each instance the final response lists as failed:
//   dimsekit get: failed instance 1.2.3.4.5
// The request proposes the C-GET class of the model and, for every storage
// class it takes (--class, else the common ones and then the rest of the
// registry, as many as a request holds), a context with the SCP role. A
// failed sub-operation or an object not kept makes the exit code 1.
#include <CLI/CLI.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tool/dimsekit_cli/association.h"
#include "tool/dimsekit_cli/commands.h"
#include "tool/dimsekit_cli/exit_codes.h"
#include "tool/dimsekit_cli/failed_list.h"
#include "tool/dimsekit_cli/options.h"
#include "tool/dimsekit_cli/output.h"
#include "tool/dimsekit_cli/query_keys.h"
#include "tool/dimsekit_cli/retrieve_progress.h"
#include "tool/dimsekit_cli/syntax_names.h"
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/folder_storage.h>
#include <dimsekit/dimse/sop_class_names.h>
#include <dimsekit/dimse/standard_retrieve.h>
#include <dimsekit/dimse/status_meaning.h>
#include <dimsekit/dimse/uid_elements.h>
#include <dimsekit/model/common_tags.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit::tool::cli {

namespace {

struct GetSettings {
  Peer Target;
  AssociationSettings Association;
  QuerySettings Query;
  std::string Folder;
  std::vector<std::string> Classes;  // --class: keywords or UIDs
};
GetSettings Settings;

// Proposed first, so that they are there whatever the limit leaves out.
const char* const CommonStorageClasses[] = {
    "1.2.840.10008.5.1.4.1.1.2",      // CT Image
    "1.2.840.10008.5.1.4.1.1.4",      // MR Image
    "1.2.840.10008.5.1.4.1.1.1",      // Computed Radiography Image
    "1.2.840.10008.5.1.4.1.1.1.1",    // Digital X-Ray Image, for presentation
    "1.2.840.10008.5.1.4.1.1.1.2",    // Digital Mammography X-Ray Image, for presentation
    "1.2.840.10008.5.1.4.1.1.6.1",    // Ultrasound Image
    "1.2.840.10008.5.1.4.1.1.3.1",    // Ultrasound Multi-frame Image
    "1.2.840.10008.5.1.4.1.1.7",      // Secondary Capture Image
    "1.2.840.10008.5.1.4.1.1.20",     // Nuclear Medicine Image
    "1.2.840.10008.5.1.4.1.1.128",    // Positron Emission Tomography Image
    "1.2.840.10008.5.1.4.1.1.12.1",   // X-Ray Angiographic Image
    "1.2.840.10008.5.1.4.1.1.481.1",  // RT Image
    "1.2.840.10008.5.1.4.1.1.481.2",  // RT Dose
    "1.2.840.10008.5.1.4.1.1.481.3",  // RT Structure Set
    "1.2.840.10008.5.1.4.1.1.481.5",  // RT Plan
    "1.2.840.10008.5.1.4.1.1.88.11",  // Basic Text SR
    "1.2.840.10008.5.1.4.1.1.104.1",  // Encapsulated PDF
};
// A request holds at most 128 contexts; one carries the C-GET itself.
const size_t MaximumStorageClasses = MaximumProposedContexts - 1;

bool IsStorageKeyword(const char* keyword) {
  size_t n = std::strlen(keyword);
  return n > 7 && std::strcmp(keyword + n - 7, "Storage") == 0 && std::strncmp(keyword, "MediaStorage", 12) != 0;
}

// The storage classes to take: --class as given, else the common ones and
// then the registry's current ones. False after saying which name is unknown.
bool StorageClasses(std::vector<std::string>& classes) {
  auto add = [&classes](const std::string& uid) {
    for (const std::string& kept : classes)
      if (kept == uid) return;
    if (classes.size() < MaximumStorageClasses) classes.push_back(uid);
  };
  if (!Settings.Classes.empty()) {
    for (const std::string& name : Settings.Classes) {
      const char* uid = SOPClassUIDOfKeyword(name.c_str());
      if (!uid && !SOPClassKeyword(name.c_str()) && name.find_first_not_of("0123456789.") != std::string::npos) {
        Failure("unknown storage class %s: neither a keyword of the registry nor a UID", name.c_str());
        return false;
      }
      add(uid ? uid : name);
    }
    return true;
  }
  for (const char* uid : CommonStorageClasses) add(uid);
  for (int i = 0; i < SOPClassNameCount; ++i)
    if (!SOPClassNames[i].Retired && IsStorageKeyword(SOPClassNames[i].Keyword)) add(SOPClassNames[i].UID);
  return true;
}

const char* ClassText(const UID& uid) {
  const char* keyword = SOPClassKeyword(uid.GetBuffer());
  return keyword ? keyword : uid.GetBuffer();
}

// Keeps what the archive sends in the folder and says so.
class KeptHere : public FolderStorage {
 public:
  bool AnyNotKept = false;
  uint16_t HandleStore(DICOMDataObject* dataSet, PDU_Service* pdu) override {
    UID sopClass, instance, syntax;
    UIDFromVR(sopClass, dataSet->GetVR(SOPClassUIDGroup, SOPClassUIDElement));
    UIDFromVR(instance, dataSet->GetVR(SOPInstanceUIDGroup, SOPInstanceUIDElement));
    pdu->GetTransferSyntaxUID(pdu->ReceivedContextID, syntax);
    uint16_t status = Keep(dataSet, pdu, outcome_);
    if (status == SuccessStatus) {
      struct stat info;
      std::string path = Settings.Folder + "/" + outcome_.FileName;
      long long size = stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
      bool renamed = std::strcmp(outcome_.FileName, instance.GetBuffer()) != 0;
      Result("kept %s: %s, %lld bytes, %s%s%s", instance.GetBuffer(), ClassText(sopClass), size,
             SyntaxKeyword(syntax.GetBuffer()).c_str(), renamed ? ", as " : "", renamed ? outcome_.FileName : "");
    } else {
      AnyNotKept = true;
      Failure("not kept %s: %04XH (%s): %s", instance.GetBuffer(), status, StatusMeaning(CStoreRSPCommand, status),
              outcome_.ErrorComment);
    }
    return status;
  }
  const char* GetErrorComment() override { return outcome_.ErrorComment; }

 private:
  StoreOutcome outcome_;
};

// The native syntaxes unless --propose names others.
void ProposeStorage(PDU_Service& pdu, const std::string& storageClass) {
  static const char* const native[] = {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2"};
  if (!Settings.Association.Syntaxes.empty()) {
    Propose(pdu, storageClass.c_str(), Settings.Association);
  } else {
    pdu.AddAbstractSyntax(UID(storageClass.c_str()), native, 2);
  }
  pdu.ProposeRole(UID(storageClass.c_str()), 0, 1);
}

int RunGet() {
  std::vector<QueryKey> keys;
  std::vector<std::string> classes;
  if (!ReadQueryKeys(Settings.Query, keys) || !ResolveSyntaxes(Settings.Association) || !StorageClasses(classes))
    return ExitUsage;
  KeptHere storage;
  if (!storage.Open(Settings.Folder.c_str())) {
    Failure("cannot use folder %s: %s", Settings.Folder.c_str(), storage.FailureReason());
    return ExitLocalFailure;
  }
  RetrieveProgress getter(RetrieveModelUID(Settings.Query));
  UID getClass;
  getter.GetGetClassUID(getClass);
  PDU_Service pdu;
  Propose(pdu, getClass.GetBuffer(), Settings.Association);
  for (const std::string& storageClass : classes) ProposeStorage(pdu, storageClass);
  if (!Associate(pdu, Settings.Association, Settings.Target)) return ExitAssociation;
  if (!pdu.IsAbstractSyntaxAccepted(getClass)) {
    Failure("%s does not serve C-GET of this model (%s)", PeerName(Settings.Target).c_str(), getClass.GetBuffer());
    Release(pdu, Settings.Association);
    return ExitAssociation;
  }

  DICOMDataObject identifier;
  BuildIdentifier(Settings.Query, keys, identifier);
  getter.Get(&pdu, &identifier, &storage);
  Release(pdu, Settings.Association);
  if (!getter.Finished) {
    Failure("the association ended before the get's final answer");
    return ExitAssociation;
  }
  const uint16_t status = getter.FinalStatus;
  const char* meaning = StatusMeaning(CGetRSPCommand, status);
  const char* separator = getter.ErrorComment.empty() ? "" : ": ";
  if (!IsSuccessStatus(status)) {
    Failure("the get failed: %04XH (%s)%s%s; %u completed, %u failed, %u warning", status, meaning, separator,
            getter.ErrorComment.c_str(), getter.Last.Completed, getter.Last.Failed, getter.Last.Warning);
    SayFailedInstances(getter.FailedInstances);
    return ExitDicomFailure;
  }
  Result("get: %s (%04XH): %u completed, %u failed, %u warning", meaning, status, getter.Last.Completed,
         getter.Last.Failed, getter.Last.Warning);
  SayFailedInstances(getter.FailedInstances);
  if (getter.Last.Failed || storage.AnyNotKept) {
    if (getter.Last.Failed)
      Failure("%u sub-operation%s of the get failed", getter.Last.Failed, getter.Last.Failed == 1 ? "" : "s");
    return ExitDicomFailure;
  }
  return ExitSuccess;
}

}  // namespace

Command AddGetCommand(CLI::App& program) {
  CLI::App* command = program.add_subcommand(
      "get", "C-GET: have a DICOM archive send what the keys match back on the same association (getscu)");
  AddPeerOperands(command, Settings.Target);
  AddQueryOptions(command, Settings.Query);
  command->add_option("-o,--output", Settings.Folder, "folder the objects are kept in (created when missing)")
      ->required();
  command->add_option("--class", Settings.Classes,
                      "a storage class to take, by keyword or UID (repeatable; default: the common ones, then every "
                      "current one a request holds)");
  AddRequesterOptions(command, Settings.Association);
  AddTLSOptions(command, Settings.Association.TLS, TLSContext::Client);
  AddProposeOption(command, Settings.Association);
  AddOutputOptions(command);
  return {command, RunGet};
}

}  // namespace dimsekit::tool::cli
