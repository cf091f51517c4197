// Failed SOP Instance UID List (0008,0058): the identifier a final C-MOVE-RSP
// or C-GET-RSP carries when its status is a cancel, failure or warning: the
// SOP Instance UIDs of the sub-operations that failed, as one UI value of
// backslash-separated UIDs, a zero byte making its length even:
//   [08 00 58 00][0c 00 00 00] "1.2.3\1.2.4" 00
// An empty list is the element with length 0.
#pragma once

#include <dimsekit/model/array.h>
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/uid.h>

namespace dimsekit {

// A new owned (0008,0058) element (TypeUI) listing uids in their order.
// Null when memory ran out.
VR* FailedInstanceListVR(Array<UID>& uids);
// A new identifier holding only that element (caller owns it); null when
// memory ran out.
DICOMDataObject* BuildFailedInstanceIdentifier(Array<UID>& uids);
// Appends to uids every value of dataSet's (0008,0058), each with a
// trailing zero or space pad removed; empty values are passed over. 1 when
// the element is there (an empty one included), 0 when it is not.
int ReadFailedInstanceList(DICOMDataObject* dataSet, Array<UID>& uids);

}  // namespace dimsekit
