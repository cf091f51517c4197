// Diagnostic dumps of the dicom program: one line per data element, whole
// objects with their sequences, association requests and acceptances, and
// the view mode's file dump. Everything goes to standard output except the
// file-load error of ViewFile and PrintObjectLine, which go to standard error.
#pragma once

#include <cstdint>

namespace dimsekit {
class VR;
class DICOMObject;
class AAssociateRQ;
class AAssociateAC;
class AAssociateRJ;
}  // namespace dimsekit

namespace dimsekit::tool {

// One element line: tag, length, the dictionary's value representation and
// keyword (GlobalRTC), then the value as PrintValue renders it. TRUE.
int PrintVR(VR* vr);
// "Object: (gggg, eeee), n Length" on standard error: the line the echo
// client and the echo answer print for every element they take out.
void PrintObjectLine(const VR* vr);
// The value part of an element line for the dictionary's type code (0 when
// the dictionary has none). Reads only the first length bytes of data. TRUE.
int PrintValue(uint32_t length, const void* data, uint16_t typeCode);
// Prints and deletes every element of object (the object is empty
// afterwards), each line behind depth tabs, descending into sequence items. TRUE.
int DumpObject(DICOMObject* object, int depth);
// Prints every top-level element of object and keeps them: the object holds
// the same elements afterwards. TRUE.
int PrintObject(DICOMObject* object);
// Loads a DICOM file and dumps it; FALSE (with "Error loading filename: ..."
// on standard error) when it does not load.
int ViewFile(const char* path);
// A-ASSOCIATE-RQ: titles, application context, proposed contexts with their
// transfer syntaxes; the brief form leaves the transfer syntaxes out. TRUE.
int DumpAAssociateRQ(AAssociateRQ& request);
int DumpAAssociateRQBrief(AAssociateRQ& request);
// A-ASSOCIATE-AC: titles, application context, accepted contexts. TRUE.
int DumpAAssociateAC(AAssociateAC& acceptance);
// "AAssociateRJ: result, source, reason" on standard error: what the clients
// and the gateway say when their request was refused.
void PrintAAssociateRJ(AAssociateRJ& rejection);

}  // namespace dimsekit::tool
