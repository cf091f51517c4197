// AcceptedContext: the first of our preferred transfer syntaxes decides.
#include "tool/gateway_outgoing.h"

#include "toolkit/coding/codec_service.h"

uint8_t AcceptedContext(PDU_Service& service, const UID& abstractSyntax) {
  for (int i = 0; i < TransferSyntaxPreferenceCount; ++i)
    if (uint8_t pcid = service.GetAcceptedPCID(abstractSyntax, UID(TransferSyntaxPreference[i].UID))) return pcid;
  return 0;
}
