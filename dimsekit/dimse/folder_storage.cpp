#include <dimsekit/dimse/folder_storage.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include <dimsekit/coding/element_layout.h>
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/uid_elements.h>
#include <dimsekit/model/common_tags.h>
#include <dimsekit/net/pdu_service.h>
#include <dimsekit/platform/file_system.h>

namespace dimsekit {

namespace {

const uint32_t MaxUIDCharacters = 64;
const unsigned DuplicateNameAttempts = 1000;  // UID_2 ... UID_1000, then drawn names
const unsigned DrawnNameAttempts = 100;       // drawn names met taken before giving up
const unsigned AETitleCharacters = 16;

std::atomic<unsigned> DrawnNames{0};

// "unnamed-<microseconds since 1970>-<process>-<draw>": never a UID (it
// holds letters), and distinct from every other draw, here or in another
// process; a clash with a name from elsewhere is met by drawing again.
void DrawName(char (&name)[StoredNameCapacity]) {
  const long long now = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  std::snprintf(name, sizeof name, "unnamed-%lld-%lu-%u", now, PlatformProcessID(), ++DrawnNames);
}

// The transfer syntax the object came in: its context's on pdu (the data
// set was the last message read), else the data set's own (0002,0010),
// else implicit VR little endian.
void ArrivalSyntax(DICOMDataObject* dataSet, PDU_Service* pdu, UID& syntax) {
  if (pdu) {
    uint8_t context = pdu->ReceivedContextID ? pdu->ReceivedContextID : pdu->CommandContextID;
    if (pdu->GetTransferSyntaxUID(context, syntax) && syntax.Text[0]) return;
  }
  if (UIDFromVR(syntax, dataSet->GetVR(MetaGroup, TransferSyntaxElement)) && syntax.Text[0]) return;
  syntax.Set(ImplicitLittleEndianUID);
}

// The calling AE title of the association, without its space padding;
// empty without an association.
void CallingTitle(PDU_Service* pdu, char (&title)[AETitleCharacters + 1]) {
  std::memset(title, 0, sizeof title);
  if (!pdu) return;
  const char* field = pdu->AAssociateRQ::CallingAETitle;
  unsigned start = 0, end = AETitleCharacters;
  while (start < end && field[start] == ' ') ++start;
  while (end > start && (field[end - 1] == ' ' || field[end - 1] == '\0')) --end;
  std::memcpy(title, field + start, end - start);
}

void Comment(StoreOutcome& outcome, const char* text) {
  std::snprintf(outcome.ErrorComment, sizeof outcome.ErrorComment, "%s", text);
}

// No room is a resource the sender may find again later; anything else is a
// processing failure. The comment names the step and the system's reason.
uint16_t Failed(StoreOutcome& outcome, const DurableFile& file) {
  outcome.Status = PlatformIsOutOfSpace(file.Error) ? StoreOutOfResourcesStatus : ProcessingFailureStatus;
  if (file.Error)
    std::snprintf(outcome.ErrorComment, sizeof outcome.ErrorComment, "%s failed: %s", file.FailedStep,
                  PlatformErrorText(file.Error));
  else
    Comment(outcome, "the data set cannot be encoded in its transfer syntax");
  return outcome.Status;
}

}  // namespace

bool InstanceFileName(const VR* instance, char (&name)[StoredNameCapacity]) {
  name[0] = '\0';
  if (!instance || !instance->Data) return false;
  const char* value = static_cast<const char*>(instance->Data);
  uint32_t length = instance->Length;
  while (length && (value[length - 1] == '\0' || value[length - 1] == ' ')) --length;
  if (length == 0 || length > MaxUIDCharacters) return false;
  for (uint32_t i = 0; i < length; ++i) {
    const char c = value[i];
    if (c == '.') {
      // No empty component: not first, not last, never two dots in a row.
      if (i == 0 || i + 1 == length || value[i + 1] == '.') return false;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  std::memcpy(name, value, length);
  name[length] = '\0';
  return true;
}

int FolderStorage::Open(const char* folder) {
  Folder_[0] = '\0';
  Removed_ = 0;
  Failure_ = PrepareFolder(folder, &Removed_);
  if (Failure_) return 0;
  std::snprintf(Folder_, sizeof Folder_, "%s", folder);
  return 1;
}

const char* FolderStorage::FailureReason() const { return Failure_ ? PlatformErrorText(Failure_) : ""; }

uint16_t FolderStorage::Keep(DICOMDataObject* dataSet, PDU_Service* pdu, StoreOutcome& outcome) const {
  outcome = StoreOutcome();
  outcome.Status = ProcessingFailureStatus;
  if (!dataSet) {
    Comment(outcome, "no data set");
    return outcome.Status;
  }
  if (!Folder_[0]) {
    dataSet->Reset();
    Comment(outcome, "no storage folder is open");
    return outcome.Status;
  }
  char name[StoredNameCapacity];
  const bool named = InstanceFileName(dataSet->GetVR(SOPInstanceUIDGroup, SOPInstanceUIDElement), name);
  if (!named) DrawName(name);
  UID syntax;
  ArrivalSyntax(dataSet, pdu, syntax);
  char title[AETitleCharacters + 1];
  CallingTitle(pdu, title);
  // Without an association, an unconnected one lends its codecs.
  std::unique_ptr<PDU_Service> ownCodecs;
  if (!pdu) ownCodecs.reset(new PDU_Service);
  CodecService& codec = pdu ? *pdu : *ownCodecs;

  DurableFile file;
  if (!file.Write(codec, Folder_, dataSet, syntax.GetBuffer(), title)) return Failed(outcome, file);
  // Placing never tests a name first: a name taken meanwhile, by another
  // thread or process keeping the same UID, is met by the next candidate.
  char candidate[StoredNameCapacity];
  std::snprintf(candidate, sizeof candidate, "%s", name);
  const bool replace = named && ReplaceDuplicates;
  for (unsigned attempt = 1;; ++attempt) {
    DurableFile::PlaceResult placed = file.Place(candidate, replace);
    if (placed == DurableFile::PlaceFailed) return Failed(outcome, file);
    if (placed == DurableFile::Placed) break;
    if (attempt >= DuplicateNameAttempts + DrawnNameAttempts) {
      file.Discard();
      Comment(outcome, "no free file name");
      return outcome.Status;
    }
    if (named && attempt < DuplicateNameAttempts)
      std::snprintf(candidate, sizeof candidate, "%.64s_%u", name, attempt + 1);
    else
      DrawName(candidate);
  }
  std::snprintf(outcome.FileName, sizeof outcome.FileName, "%s", candidate);
  outcome.Status = SuccessStatus;
  return outcome.Status;
}

uint16_t FolderStorage::HandleStore(DICOMDataObject* dataSet, PDU_Service* pdu) {
  return Keep(dataSet, pdu, Last_);
}

const char* FolderStorage::GetErrorComment() { return Last_.ErrorComment; }

int FolderStorage::GetClassUID(UID& uid) {
  uid = ClassUID;
  return 1;
}

int FolderStorage::Read(PDU_Service* pdu, DICOMCommandObject* command, DICOMDataObject* dataSet) {
  if (ClassUID.Length) return StandardStorage::Read(pdu, command, dataSet);
  if (!pdu || !command || !dataSet) return 0;
  return AnswerStore(*this, pdu, command, dataSet);
}

}  // namespace dimsekit
