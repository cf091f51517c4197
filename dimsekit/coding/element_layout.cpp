// The long explicit form table (PS3.5 section 7.1.2), in alphabetical order.
#include <dimsekit/coding/element_layout.h>

#include <dimsekit/model/type_code.h>

namespace dimsekit {

const uint16_t LongFormVRs[] = {TypeOB, TypeOD, TypeOF, TypeOL, TypeOV, TypeOW, TypeSQ,
                                TypeSV, TypeUC, TypeUN, TypeUR, TypeUT, TypeUV};
const int LongFormVRCount = sizeof LongFormVRs / sizeof LongFormVRs[0];

bool IsLongFormVR(uint16_t typeCode) {
  for (int i = 0; i < LongFormVRCount; ++i)
    if (LongFormVRs[i] == typeCode) return true;
  return false;
}

}  // namespace dimsekit
