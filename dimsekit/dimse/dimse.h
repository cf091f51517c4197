// Everything of the DIMSE layer in one include: the message classes of the
// C- and N- services, their building blocks, and the service classes with
// the SOP classes known by name.
#pragma once

#include <dimsekit/dimse/c_echo.h>
#include <dimsekit/dimse/c_find.h>
#include <dimsekit/dimse/c_get.h>
#include <dimsekit/dimse/c_move.h>
#include <dimsekit/dimse/c_store.h>
#include <dimsekit/dimse/command_fields.h>
#include <dimsekit/dimse/command_set.h>
#include <dimsekit/dimse/generic_storage.h>
#include <dimsekit/dimse/message_id.h>
#include <dimsekit/dimse/n_action.h>
#include <dimsekit/dimse/n_create.h>
#include <dimsekit/dimse/n_delete.h>
#include <dimsekit/dimse/n_event_report.h>
#include <dimsekit/dimse/n_get.h>
#include <dimsekit/dimse/n_set.h>
#include <dimsekit/dimse/peer_watch.h>
#include <dimsekit/dimse/run_time_class_storage.h>
#include <dimsekit/dimse/sop_classes.h>
#include <dimsekit/dimse/standard_query.h>
#include <dimsekit/dimse/standard_retrieve.h>
#include <dimsekit/dimse/standard_storage.h>
#include <dimsekit/dimse/uid_elements.h>
#include <dimsekit/dimse/verification.h>

namespace dimsekit {


}  // namespace dimsekit
