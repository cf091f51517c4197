/*
 * Turns the responses of a retrieve into progress lines and a kept outcome: the four counts are
 * overwritten each time, while status and comment are stored once a response is no longer pending.
 */
#include "tool/dimsekit_cli/retrieve_progress.h"

#include "tool/dimsekit_cli/output.h"
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/dimse/status_meaning.h>

namespace dimsekit::tool::cli {

int RetrieveProgress::GetClassUID(UID& uid) {
  uid = model_;
  return 1;
}

int RetrieveProgress::RetrieveResponse(DICOMCommandObject* response, DICOMDataObject*) {
  // Without a response the earlier counts and Finished stay as they were.
  if (!response) return 1;
  const uint16_t status = response->GetUInt16(CommandGroup, StatusElement);
  Last.Remaining = response->GetUInt16(CommandGroup, RemainingSubOperationsElement);
  Last.Completed = response->GetUInt16(CommandGroup, CompletedSubOperationsElement);
  Last.Failed = response->GetUInt16(CommandGroup, FailedSubOperationsElement);
  Last.Warning = response->GetUInt16(CommandGroup, WarningSubOperationsElement);
  if (IsPendingStatus(status)) {
    Result("pending: %u completed, %u failed, %u warning, %u remaining", Last.Completed, Last.Failed, Last.Warning,
           Last.Remaining);
    return 1;
  }
  // FinalStatus starts out as SuccessStatus, so it means something only once Finished is true.
  FinalStatus = status;
  Finished = true;
  ErrorComment = ErrorCommentText(*response);
  return 1;
}

}  // namespace dimsekit::tool::cli
