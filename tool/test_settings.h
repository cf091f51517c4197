// Settings for tests only: the command line has no options for the limits
// of the concurrent servers and the gateway, so a test that needs short
// time-outs or a small limit sets them through the environment, read when
// a listener starts. Each is a decimal number; one that is absent or not a
// number leaves the default. They are not part of the program's interface.
//   DIMSEKIT_ASSOCIATION_LIMIT  associations served at once (32)
//   DIMSEKIT_GRACE_SECONDS      grace period of a stop (10)
//   DIMSEKIT_REQUEST_SECONDS    A-ASSOCIATE-RQ time-out (30)
//   DIMSEKIT_RELEASE_SECONDS    release time-out (30)
//   DIMSEKIT_IDLE_SECONDS       between messages (60)
//   DIMSEKIT_PROGRESS_SECONDS   within a message (60)
//   DIMSEKIT_MINIMUM_RATE       bytes per second of the trickle rule (1024)
//   DIMSEKIT_SEND_SECONDS       peer not reading (60)
//   DIMSEKIT_DATA_SET_LIMIT     bytes of one data set (2147483648)
#pragma once

namespace dimsekit {
struct AcceptorSettings;
}  // namespace dimsekit

namespace dimsekit::tool {

void ApplyTestSettings(AcceptorSettings& settings);

}  // namespace dimsekit::tool
