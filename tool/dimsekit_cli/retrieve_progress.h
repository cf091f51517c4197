// The requester's side of a C-MOVE or C-GET under one query model: each
// Pending response's counts printed as they come, the final status, counts
// and Error Comment kept for the summary line.
#pragma once

#include <string>

#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/standard_retrieve.h>

namespace dimsekit::tool::cli {

class RetrieveProgress : public StandardRetrieve {
 public:
  explicit RetrieveProgress(const char* model) : model_(model) {}
  uint16_t FinalStatus = SuccessStatus;
  bool Finished = false;
  MoveCounts Last = {0, 0, 0, 0};
  std::string ErrorComment;

  int GetClassUID(UID& uid) override;
  int RetrieveResponse(DICOMCommandObject* response, DICOMDataObject*) override;

 private:
  UID model_;
};

}  // namespace dimsekit::tool::cli
