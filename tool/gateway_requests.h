// What the gateway reads from a request's command field and SOP class: the
// name it prints, the services a C-CANCEL-RQ may cut short, where the class
// stands, and the print classes that travel on one context in mode p.
#pragma once

#include <cstdint>

namespace dimsekit::tool {

// Print management SOP classes proposed in mode p, in the order proposed;
// requests of all of them travel on the context of the first (the Basic
// Grayscale Print Management Meta class), where a print session lives.
extern const char* const PrintManagementClasses[8];

// The name of a command field ("CSTORE", "NACTION", ...); any other field
// keeps the previous name.
void SetRequestName(uint16_t commandField, char (&name)[16]);
bool IsPrintManagementClass(const char* sopClass);
// C-FIND, C-MOVE and C-GET: the services whose responses a C-CANCEL-RQ may cut short.
bool IsCancellable(uint16_t commandField);
// N-GET, N-SET, N-ACTION and N-DELETE name their class in Requested SOP
// Class UID (0000,0003); every other request in Affected SOP Class UID.
bool NamesRequestedClass(uint16_t commandField);

}  // namespace dimsekit::tool
