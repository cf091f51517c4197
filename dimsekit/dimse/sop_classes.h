// The SOP classes this toolkit knows by name: one concrete class per row,
// each supplying its UID and nothing else. Verification has its own header;
// applications derive from these to add their provider hooks.
#pragma once

#include <dimsekit/dimse/standard_query.h>
#include <dimsekit/dimse/standard_retrieve.h>
#include <dimsekit/dimse/standard_storage.h>
#include <dimsekit/dimse/verification.h>

namespace dimsekit {

// SOP class UIDs, in the order of the table of known classes.
const char* const CRStorageUID = "1.2.840.10008.5.1.4.1.1.1";
const char* const CTStorageUID = "1.2.840.10008.5.1.4.1.1.2";
const char* const USMultiframeStorageUID = "1.2.840.10008.5.1.4.1.1.3";  // retired ultrasound multi-frame
const char* const MRStorageUID = "1.2.840.10008.5.1.4.1.1.4";
const char* const NMStorageUID = "1.2.840.10008.5.1.4.1.1.5";  // retired nuclear medicine
const char* const USStorageUID = "1.2.840.10008.5.1.4.1.1.6";  // retired ultrasound
const char* const SCStorageUID = "1.2.840.10008.5.1.4.1.1.7";
const char* const StandaloneOverlayStorageUID = "1.2.840.10008.5.1.4.1.1.8";
const char* const StandaloneCurveStorageUID = "1.2.840.10008.5.1.4.1.1.9";
const char* const StandaloneModalityLUTStorageUID = "1.2.840.10008.5.1.4.1.1.10";
const char* const StandaloneVOILUTStorageUID = "1.2.840.10008.5.1.4.1.1.11";
const char* const PrivateStorageAUID = "1.2.840.113619.4.2";  // an equipment maker's private class
const char* const PrivateStorageBUID = "1.2.840.113619.4.3";  // an equipment maker's private class
const char* const PatientRootQueryUID = "1.2.840.10008.5.1.4.1.2.1.1";
const char* const PatientRootRetrieveUID = "1.2.840.10008.5.1.4.1.2.1.2";
const char* const StudyRootQueryUID = "1.2.840.10008.5.1.4.1.2.2.1";
const char* const StudyRootRetrieveUID = "1.2.840.10008.5.1.4.1.2.2.2";
const char* const PatientStudyOnlyQueryUID = "1.2.840.10008.5.1.4.1.2.3.1";
const char* const PatientStudyOnlyRetrieveUID = "1.2.840.10008.5.1.4.1.2.3.2";
const char* const ModalityWorklistQueryUID = "1.2.840.10008.5.1.4.31";

// One class of the table: Base with GetClassUID supplying Name.
#define DIMSEKIT_SOP_CLASS(Class, Base, Name) \
  class Class : public Base {                 \
   public:                                    \
    int GetClassUID(UID& uid) override {      \
      uid.Set(Name);                          \
      return 1;                               \
    }                                         \
  };

DIMSEKIT_SOP_CLASS(CRStorage, StandardStorage, CRStorageUID)
DIMSEKIT_SOP_CLASS(CTStorage, StandardStorage, CTStorageUID)
DIMSEKIT_SOP_CLASS(USMultiframeStorage, StandardStorage, USMultiframeStorageUID)
DIMSEKIT_SOP_CLASS(MRStorage, StandardStorage, MRStorageUID)
DIMSEKIT_SOP_CLASS(NMStorage, StandardStorage, NMStorageUID)
DIMSEKIT_SOP_CLASS(USStorage, StandardStorage, USStorageUID)
DIMSEKIT_SOP_CLASS(SCStorage, StandardStorage, SCStorageUID)
DIMSEKIT_SOP_CLASS(StandaloneOverlayStorage, StandardStorage, StandaloneOverlayStorageUID)
DIMSEKIT_SOP_CLASS(StandaloneCurveStorage, StandardStorage, StandaloneCurveStorageUID)
DIMSEKIT_SOP_CLASS(StandaloneModalityLUTStorage, StandardStorage, StandaloneModalityLUTStorageUID)
DIMSEKIT_SOP_CLASS(StandaloneVOILUTStorage, StandardStorage, StandaloneVOILUTStorageUID)
DIMSEKIT_SOP_CLASS(PrivateStorageA, StandardStorage, PrivateStorageAUID)
DIMSEKIT_SOP_CLASS(PrivateStorageB, StandardStorage, PrivateStorageBUID)
DIMSEKIT_SOP_CLASS(PatientRootQuery, StandardQuery, PatientRootQueryUID)
DIMSEKIT_SOP_CLASS(PatientRootRetrieve, StandardRetrieve, PatientRootRetrieveUID)
DIMSEKIT_SOP_CLASS(StudyRootQuery, StandardQuery, StudyRootQueryUID)
DIMSEKIT_SOP_CLASS(StudyRootRetrieve, StandardRetrieve, StudyRootRetrieveUID)
DIMSEKIT_SOP_CLASS(PatientStudyOnlyQuery, StandardQuery, PatientStudyOnlyQueryUID)
DIMSEKIT_SOP_CLASS(PatientStudyOnlyRetrieve, StandardRetrieve, PatientStudyOnlyRetrieveUID)
DIMSEKIT_SOP_CLASS(ModalityWorklistQuery, StandardQuery, ModalityWorklistQueryUID)

#undef DIMSEKIT_SOP_CLASS

}  // namespace dimsekit
