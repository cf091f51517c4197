// The gateway's request tables: names by command field, print classes.
#include "tool/gateway_requests.h"

#include <cstring>

#include "tool/settings.h"
#include <dimsekit/dimse/command_fields.h>

namespace dimsekit::tool {

namespace {

// Answers questions about a request by linear search or direct comparison over small constant
// tables. The functions keep no state between calls; the one thing written is the caller's name
// buffer.
struct RequestNameRow {
  uint16_t CommandField;
  const char* Name;
};
const RequestNameRow RequestNames[] = {
    {CStoreRQCommand, "CSTORE"},        {CGetRQCommand, "CGET"},       {CFindRQCommand, "CFIND"},
    {CMoveRQCommand, "CMOVE"},          {CEchoRQCommand, "CECHO"},     {NEventReportRQCommand, "NREPORT"},
    {NGetRQCommand, "NGET"},            {NSetRQCommand, "NSET"},       {NActionRQCommand, "NACTION"},
    {NCreateRQCommand, "NCREATE"},      {NDeleteRQCommand, "NDELETE"}, {CCancelRQCommand, "CCANCEL"},
};

}  // namespace

// Keep the bound and the entry count equal: missing entries would become null pointers, which
// IsPrintManagementClass would hand to strcmp.
const char* const PrintManagementClasses[8] = {
    "1.2.840.10008.5.1.1.9",   "1.2.840.10008.1.1",   "1.2.840.10008.5.1.1.18",   "1.2.840.10008.5.1.1.1",
    "1.2.840.10008.5.1.1.2",   "1.2.840.10008.5.1.1.4", "1.2.840.10008.5.1.1.4.1", "1.2.840.10008.5.1.1.16",
};

void SetRequestName(uint16_t commandField, char (&name)[16]) {
  for (const RequestNameRow& row : RequestNames)
    if (row.CommandField == commandField) {
      // Passing the array by reference keeps sizeof at 16, not a pointer's size; the longest
      // names, such as NACTION, need 8 bytes with the terminator.
      CopySetting(name, sizeof name, row.Name);
      return;
    }
}

bool IsPrintManagementClass(const char* sopClass) {
  // Whole strings must match: 1.2.840.10008.5.1.1.4 also begins 1.2.840.10008.5.1.1.4.1, so a
  // prefix test would confuse two classes.
  for (const char* print : PrintManagementClasses)
    if (std::strcmp(print, sopClass) == 0) return true;
  return false;
}

bool IsCancellable(uint16_t commandField) {
  return commandField == CFindRQCommand || commandField == CMoveRQCommand || commandField == CGetRQCommand;
}

bool NamesRequestedClass(uint16_t commandField) {
  return commandField == NGetRQCommand || commandField == NSetRQCommand || commandField == NActionRQCommand ||
         commandField == NDeleteRQCommand;
}

}  // namespace dimsekit::tool
