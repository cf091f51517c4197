// The gateway's own answer to a request it does not forward (a class the
// remote refused, a move it cannot route apart from another's, a data set
// it could not decode).
#pragma once

#include <cstdint>

namespace dimsekit {
class DICOMCommandObject;
}  // namespace dimsekit

namespace dimsekit::tool {

// The response of request's command field with status and no data set:
// Affected SOP Class and Instance UIDs from the request's Affected or else
// Requested ones, Message ID Being Responded To from its Message ID.
// request is left as it was; the caller owns the result.
DICOMCommandObject* GatewayAnswer(DICOMCommandObject* request, uint16_t status);

}  // namespace dimsekit::tool
