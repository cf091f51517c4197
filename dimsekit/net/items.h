// Every association item and sub-item of A-ASSOCIATE-RQ and -AC.
#pragma once

#include <dimsekit/net/pdu_types.h>
#include <dimsekit/net/presentation_context.h>
#include <dimsekit/net/uid_items.h>
#include <dimsekit/net/user_information.h>

namespace dimsekit {


}  // namespace dimsekit
