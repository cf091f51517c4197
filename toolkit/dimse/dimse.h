// Everything of the DIMSE layer in one include: the message classes of the
// C- and N- services, their building blocks, and the service classes with
// the SOP classes known by name.
#pragma once

#include "toolkit/dimse/c_echo.h"
#include "toolkit/dimse/c_find.h"
#include "toolkit/dimse/c_move.h"
#include "toolkit/dimse/c_store.h"
#include "toolkit/dimse/command_fields.h"
#include "toolkit/dimse/command_set.h"
#include "toolkit/dimse/generic_storage.h"
#include "toolkit/dimse/message_id.h"
#include "toolkit/dimse/n_action.h"
#include "toolkit/dimse/n_create.h"
#include "toolkit/dimse/n_delete.h"
#include "toolkit/dimse/n_event_report.h"
#include "toolkit/dimse/n_get.h"
#include "toolkit/dimse/n_set.h"
#include "toolkit/dimse/peer_watch.h"
#include "toolkit/dimse/run_time_class_storage.h"
#include "toolkit/dimse/sop_classes.h"
#include "toolkit/dimse/standard_query.h"
#include "toolkit/dimse/standard_retrieve.h"
#include "toolkit/dimse/standard_storage.h"
#include "toolkit/dimse/uid_elements.h"
#include "toolkit/dimse/verification.h"
