/*
 * Turns a numeric DIMSE status into a fixed English phrase by looking it up in one constant table.
 * The command field is first reduced to its request form, which selects the rows of one service.
 * Those rows are searched first, then the general ones, and a code that neither covers gets a
 * generic phrase. The returned texts are string literals, so they stay valid for the whole run and
 * must not be freed.
 */
#include <dimsekit/dimse/status_meaning.h>

#include <dimsekit/dimse/command_fields.h>

namespace dimsekit {

namespace {

// Which rows a response reads: its service without the response bit.
enum Service : uint16_t {
  // Zero marks the general rows and is also what a caller passes for no particular service, so the
  // first pass of StatusMeaning then already searches the general rows.
  AnyService = 0,
  StoreService = CStoreRQCommand,
  FindService = CFindRQCommand,
  MoveService = CMoveRQCommand,
  GetService = CGetRQCommand,
};

// Both ends of the range are inclusive: a single code has First equal to Last, while A700H to
// A7FFH covers 256 codes.
struct StatusRow {
  uint16_t Service;
  uint16_t First, Last;  // the codes the row covers
  const char* Meaning;
};

// In order of the codes; a service's rows stand before the general ones of
// the same code, and the first row that covers a code is taken.
const StatusRow Rows[] = {
    {AnyService, 0x0000, 0x0000, "success"},
    {AnyService, 0x0001, 0x0001, "warning"},
    {AnyService, 0x0105, 0x0105, "no such attribute"},
    {AnyService, 0x0106, 0x0106, "invalid attribute value"},
    {AnyService, 0x0107, 0x0107, "warning: attribute list error"},
    {AnyService, 0x0110, 0x0110, "processing failure"},
    {AnyService, 0x0111, 0x0111, "duplicate SOP instance"},
    {AnyService, 0x0112, 0x0112, "no such SOP instance"},
    {AnyService, 0x0113, 0x0113, "no such event type"},
    {AnyService, 0x0114, 0x0114, "no such argument"},
    {AnyService, 0x0115, 0x0115, "invalid argument value"},
    {AnyService, 0x0116, 0x0116, "warning: attribute value out of range"},
    {AnyService, 0x0117, 0x0117, "invalid object instance"},
    {AnyService, 0x0118, 0x0118, "no such SOP class"},
    {AnyService, 0x0119, 0x0119, "class-instance conflict"},
    {AnyService, 0x0120, 0x0120, "missing attribute"},
    {AnyService, 0x0121, 0x0121, "missing attribute value"},
    {AnyService, 0x0122, 0x0122, "SOP class not supported"},
    {AnyService, 0x0123, 0x0123, "no such action"},
    {AnyService, 0x0124, 0x0124, "refused: not authorized"},
    {AnyService, 0x0210, 0x0210, "duplicate invocation"},
    {AnyService, 0x0211, 0x0211, "unrecognized operation"},
    {AnyService, 0x0212, 0x0212, "mistyped argument"},
    {AnyService, 0x0213, 0x0213, "resource limitation"},
    {FindService, 0xA700, 0xA700, "refused: out of resources"},
    {MoveService, 0xA701, 0xA701, "refused: out of resources, unable to calculate number of matches"},
    {MoveService, 0xA702, 0xA702, "refused: out of resources, unable to perform sub-operations"},
    {GetService, 0xA701, 0xA701, "refused: out of resources, unable to calculate number of matches"},
    {GetService, 0xA702, 0xA702, "refused: out of resources, unable to perform sub-operations"},
    {StoreService, 0xA700, 0xA7FF, "refused: out of resources"},
    {MoveService, 0xA801, 0xA801, "refused: move destination unknown"},
    {FindService, 0xA900, 0xA900, "identifier does not match SOP class"},
    {MoveService, 0xA900, 0xA900, "identifier does not match SOP class"},
    {GetService, 0xA900, 0xA900, "identifier does not match SOP class"},
    {StoreService, 0xA900, 0xA9FF, "data set does not match SOP class"},
    {StoreService, 0xB000, 0xB000, "warning: coercion of data elements"},
    {MoveService, 0xB000, 0xB000, "warning: sub-operations complete, one or more failures or warnings"},
    {GetService, 0xB000, 0xB000, "warning: sub-operations complete, one or more failures or warnings"},
    {StoreService, 0xB006, 0xB006, "warning: elements discarded"},
    {StoreService, 0xB007, 0xB007, "warning: data set does not match SOP class"},
    {StoreService, 0xC000, 0xCFFF, "cannot understand"},
    {FindService, 0xC000, 0xCFFF, "unable to process"},
    {MoveService, 0xC000, 0xCFFF, "unable to process"},
    {GetService, 0xC000, 0xCFFF, "unable to process"},
    {AnyService, 0xFE00, 0xFE00, "cancelled"},
    {AnyService, 0xFF00, 0xFF00, "pending"},
    {AnyService, 0xFF01, 0xFF01, "pending: optional keys not supported"},
};

}  // namespace

const char* StatusMeaning(uint16_t commandField, uint16_t status) {
  // Clearing the response bit lets a request and its response find the same rows: 8021H
  // (C-MOVE-RSP) becomes 0021H, the value of MoveService. The cast brings the complement, computed
  // as int, back to 16 bits.
  const uint16_t service = commandField & static_cast<uint16_t>(~ResponseCommandBit);
  // The service must match as well as the code: B000H gives the coercion text for a C-STORE and
  // the sub-operations text for a C-MOVE.
  for (const StatusRow& row : Rows)
    if (row.Service == service && status >= row.First && status <= row.Last) return row.Meaning;
  // A separate second pass makes a service's own row win wherever it stands in the table. Services
  // without rows of their own get their meanings here.
  for (const StatusRow& row : Rows)
    if (row.Service == AnyService && status >= row.First && status <= row.Last) return row.Meaning;
  // Bxxx codes without a row still read as warnings: B123H masked with F000H is B000H. This must
  // come after both passes, or it would hide the more specific B000H, B006H and B007H texts.
  if ((status & 0xF000) == 0xB000) return "warning";
  return "unknown status";
}

}  // namespace dimsekit
