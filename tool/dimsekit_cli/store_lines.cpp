/*
 * Reports the outcome of each received C-STORE. A StoreLine copies the class, instance and
 * transfer syntax when it is constructed, and Say later combines them with the status and the kept
 * file's name. AnswerUndecodableStore covers the case where reading failed and there is no object
 * to name. Both raise a failure flag shared between associations, which is never lowered here.
 */
#include "tool/dimsekit_cli/store_lines.h"

#include <sys/stat.h>

#include <cstring>

#include "tool/dimsekit_cli/output.h"
#include "tool/dimsekit_cli/syntax_names.h"
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/sop_class_names.h>
#include <dimsekit/net/pdu_service.h>
#include <dimsekit/dimse/status_meaning.h>
#include <dimsekit/dimse/uid_elements.h>
#include <dimsekit/model/common_tags.h>

namespace dimsekit::tool::cli {

namespace {

// The result may point into uid's own buffer, so uid must outlive its use.
const char* ClassText(const UID& uid) {
  const char* keyword = SOPClassKeyword(uid.GetBuffer());
  return keyword ? keyword : uid.GetBuffer();
}

long long FileSize(const std::string& folder, const char* name) {
  struct stat info;
  const std::string path = folder + "/" + name;
  // A file whose size cannot be had is reported as -1 bytes.
  return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

}  // namespace

StoreLine::StoreLine(DICOMDataObject* dataSet, PDU_Service* pdu) {
  UIDFromVR(sopClass_, dataSet->GetVR(SOPClassUIDGroup, SOPClassUIDElement));
  UIDFromVR(instance_, dataSet->GetVR(SOPInstanceUIDGroup, SOPInstanceUIDElement));
  pdu->GetTransferSyntaxUID(pdu->ReceivedContextID, syntax_);
}

void StoreLine::Say(uint16_t status, const std::string& calling, const std::string& folder, const char* fileName,
                    const char* errorComment, std::atomic<bool>& anyFailed) const {
  const char* instance = instance_.GetBuffer();
  if (status == SuccessStatus) {
    // Instance 1.2.3 kept as 1.2.3.dcm ends the line with ", as 1.2.3.dcm"; kept as 1.2.3 it adds
    // nothing.
    const bool renamed = std::strcmp(fileName, instance) != 0;
    Result("kept %s from %s: %s, %lld bytes, %s%s%s", instance, calling.c_str(), ClassText(sopClass_),
           FileSize(folder, fileName), SyntaxKeyword(syntax_.GetBuffer()).c_str(), renamed ? ", as " : "",
           renamed ? fileName : "");
    return;
  }
  anyFailed = true;
  Failure("not kept %s from %s: %04XH (%s): %s", instance, calling.c_str(), status,
          StatusMeaning(CStoreRSPCommand, status), errorComment);
}

bool AnswerUndecodableStore(PDU_Service& pdu, DICOMCommandObject& command, CStoreRSP& response,
                            const std::string& calling, std::atomic<bool>& anyFailed) {
  // False tells ServeStore that the association is over, so no response is written and the flag
  // stays untouched.
  if (!pdu.DecodeFailed) return false;
  anyFailed = true;
  Failure("not kept an object from %s: its data set cannot be decoded", calling.c_str());
  response.Write(&pdu, &command, CannotUnderstandStatus, "the data set cannot be decoded");
  return true;
}

}  // namespace dimsekit::tool::cli
