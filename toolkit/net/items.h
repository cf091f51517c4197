// Every association item and sub-item of A-ASSOCIATE-RQ and -AC.
#pragma once

#include "toolkit/net/pdu_types.h"
#include "toolkit/net/presentation_context.h"
#include "toolkit/net/uid_items.h"
#include "toolkit/net/user_information.h"
