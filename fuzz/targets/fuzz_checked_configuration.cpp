// The checked configuration reader: the input is the configuration file
// read by CheckedPDU_Service::InitializeFrom, whose lists then answer.
#include "fuzz/fuzz_support.h"
#include <dimsekit/net/checked_pdu_service.h>

using namespace dimsekit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Start(size);
  std::string path = fuzz::WriteInputFile(data, size);
  CheckedPDU_Service service(path.c_str());
  service.AcceptCallingAETitle("ME              ");
  service.AcceptCalledAETitle("PEER            ");
  AbstractSyntax syntax;
  syntax.UID.Set("1.2.840.10008.1.1");
  service.AcceptAbstractSyntax(syntax);
  TransferSyntax transfer;
  transfer.UID.Set("1.2.840.10008.1.2");
  service.AcceptTransferSyntax(transfer);
  service.PossibleTransferSyntaxCount();
  service.InitializeFrom(path.c_str());
  return 0;
}
