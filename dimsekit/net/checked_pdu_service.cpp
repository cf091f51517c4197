// CheckedPDU_Service: the acceptance hooks that consult the lists read from
// the configuration file.
#include <dimsekit/net/checked_pdu_service.h>

#include <cstdio>
#include <cstring>

#include <dimsekit/model/error_report.h>

namespace dimsekit {

namespace {

bool ListHolds(const CheckedList& list, const char* value) {
  for (int i = 0; i < list.Count; ++i)
    if (list.Values[i] && std::strcmp(list.Values[i], value) == 0) return true;
  return false;
}

// A received 16-character title as a terminated string without its leading
// and trailing spaces: they are padding, not part of the title. Spaces
// inside it stay, so "MY AE" is never taken for "MY".
void TrimmedTitle(const char* title16, char (&title)[17]) {
  std::memset(title, 0, sizeof title);
  if (title16) std::strncpy(title, title16, 16);
  size_t end = std::strlen(title);
  while (end > 0 && title[end - 1] == ' ') title[--end] = 0;
  size_t start = 0;
  while (title[start] == ' ') ++start;
  std::memmove(title, title + start, end - start + 1);
}

}  // namespace

CheckedPDU_Service::CheckedPDU_Service(const char* fileName) : ConfigurationRead(0) {
  CheckedList* lists[] = {&AbstractSyntaxList, &TransferSyntaxList, &ApplicationContextList, &RemoteAEList,
                          &LocalAEList};
  for (CheckedList* list : lists) *list = CheckedList{0, nullptr, nullptr};
  InitializeFrom(fileName);
}

CheckedPDU_Service::~CheckedPDU_Service() { ReleaseLists(); }

int CheckedPDU_Service::ReleaseLists() {
  EmptyCheckedList(AbstractSyntaxList);
  EmptyCheckedList(TransferSyntaxList);
  EmptyCheckedList(ApplicationContextList);
  EmptyCheckedList(RemoteAEList);
  EmptyCheckedList(LocalAEList);
  return 1;
}

int CheckedPDU_Service::InitializeFrom(const char* fileName) {
  ReleaseLists();
  CheckedList* lists[CheckedKindCount];
  lists[CheckedAbstractSyntax] = &AbstractSyntaxList;
  lists[CheckedTransferSyntax] = &TransferSyntaxList;
  lists[CheckedApplicationContext] = &ApplicationContextList;
  lists[CheckedRemoteAE] = &RemoteAEList;
  lists[CheckedLocalAE] = &LocalAEList;
  ConfigurationRead = ReadCheckedConfiguration(fileName, lists);
  return ConfigurationRead;
}

int CheckedPDU_Service::AcceptCallingAETitle(const char* title16) {
  // The negotiation asks this hook first and rejects at its first refusal,
  // so refusing here alone keeps an unread configuration from accepting anyone.
  if (!ConfigurationRead) return 0;
  if (RemoteAEList.Count == 0) return 1;
  char title[17];
  TrimmedTitle(title16, title);
  return ListHolds(RemoteAEList, title) ? 1 : 0;
}

int CheckedPDU_Service::AcceptCalledAETitle(const char* title16) {
  if (LocalAEList.Count == 0) return 1;
  char title[17];
  TrimmedTitle(title16, title);
  return ListHolds(LocalAEList, title) ? 1 : 0;
}

int CheckedPDU_Service::AcceptApplicationContext(dimsekit::ApplicationContext& context) {
  if (ApplicationContextList.Count == 0) return 1;
  return ListHolds(ApplicationContextList, context.UID.GetBuffer()) ? 1 : 0;
}

int CheckedPDU_Service::AcceptAbstractSyntax(dimsekit::AbstractSyntax& syntax) {
  if (AbstractSyntaxList.Count == 0) return 1;
  return ListHolds(AbstractSyntaxList, syntax.UID.GetBuffer()) ? 1 : 0;
}

int CheckedPDU_Service::AcceptTransferSyntax(dimsekit::TransferSyntax& syntax) {
  const char* proposed = syntax.UID.GetBuffer();
  for (int i = 0; i < TransferSyntaxList.Count; ++i) {
    const char* value = TransferSyntaxList.Values[i] ? TransferSyntaxList.Values[i] : "";
    // The proposed UID comes from the peer: format it first and report the
    // finished text, so a '%' in it is never taken as a directive.
    char text[256];
    std::snprintf(text, sizeof text, "Testing transfer: '%s' against list #%d = '%s'", proposed, i, value);
    ReportText(ErrorWarning, text);
    if (std::strcmp(proposed, value) == 0) return 1;
  }
  return TransferSyntaxList.Count == 0 ? 1 : 0;
}

int CheckedPDU_Service::PossibleTransferSyntaxCount() { return TransferSyntaxList.Count; }

}  // namespace dimsekit
