// The keywords of the SOP classes, as the DICOM registry of UIDs names them
// ("1.2.840.10008.5.1.4.1.1.2" is CTImageStorage): how a program shows a
// class to people, and finds one they name. The table is generated from the
// registry (data/generate_sop_class_names.py); it is not the set of classes
// the toolkit serves (sop_classes.h).
#pragma once

namespace dimsekit {

struct SOPClassName {
  const char* UID;
  const char* Keyword;
  int Retired;  // 1: retired from the standard
};

// In ascending order of the UIDs as texts.
extern const SOPClassName SOPClassNames[];
extern const int SOPClassNameCount;

// The keyword of the class uid names (trailing spaces and NULs ignored), or
// null when the registry has none.
const char* SOPClassKeyword(const char* uid);
// The UID of the class keyword names (exact match), or null.
const char* SOPClassUIDOfKeyword(const char* keyword);

}  // namespace dimsekit
