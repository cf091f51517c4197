// Client modes of the dicom program: echo test, study-level query, retrieve
// to the local title, and sending one file. Messages go to standard error;
// a peer that cannot be reached is reported with the reason.
#pragma once

#include <cstdint>

namespace dimsekit {
class VR;
}  // namespace dimsekit

namespace dimsekit::tool {

// A text element for an identifier: an even-length text is used unchanged,
// an odd-length one gets one trailing space, an empty (or null) one gives an
// element of length 0. The caller owns the element.
VR* MakeTextVR(uint16_t group, uint16_t element, const char* text);

// C-ECHO with up to two extra texts ((9999,0300) and (9999,0400), left out
// when empty). 1 when a response command set was read, else 0.
int EchoClient(const char* host, const char* port, const char* text1, const char* text2);
// C-FIND at study level. With count above 4, argv[4] is the query level,
// argv[5] the patient ID, argv[6] the study date, argv[7] the series number;
// an entry at or beyond count is absent. 1 when a final response arrived.
int FindClient(const char* host, const char* port, int count, char** argv);
// C-MOVE to LocalAE, with the identifier of FindClient. 1 when the move
// ended with status 0000H, else 0.
int MoveClient(const char* host, const char* port, int count, char** argv);
// Sends one file with C-STORE from callingTitle to calledTitle, "caller" and
// "called" when null; reports on standard error, also when the store did not
// go out or was not answered with success.
void SendFileClient(const char* fileName, const char* host, const char* port, const char* callingTitle = nullptr,
                    const char* calledTitle = nullptr);

}  // namespace dimsekit::tool
