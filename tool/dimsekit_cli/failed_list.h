// The failed instances a retrieve's final response listed, as move and get
// say them: one line each on standard error,
//   dimsekit move: failed instance 1.2.840.113619.2.1.1
#pragma once

#include <dimsekit/model/array.h>
#include <dimsekit/model/uid.h>

namespace dimsekit::tool::cli {

// One Failure line per UID, control characters escaped (a peer's text).
void SayFailedInstances(Array<UID>& uids);

}  // namespace dimsekit::tool::cli
