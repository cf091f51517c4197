// Process-wide settings of the dicom program, written by the command line
// before any thread starts and only read afterwards.
#pragma once

namespace dimsekit::tool {

extern char LocalAE[20];           // calling AE title of the clients ("none")
extern char RemoteAE[20];          // called AE title of the clients ("none")
extern char Port[20];              // port the servers and the gateway listen on ("10004")
extern char GatewayAE[12];         // title the gateway puts into relayed C-MOVEs ("GATEWAY ")
extern char Directory[128];        // -d value (".\\"); the store servers' folder when -d was given
extern char ReturnListenPort[8];   // gateway return listener port ("1233")
extern char ReturnRemotePort[8];   // gateway return target port ("1234")
extern char ParameterText[64];     // -p value; read by nothing
extern int ReturnDumpLevel;        // dump level of the gateway return connection (0)
extern int Threaded;               // release received data sets on threads of their own (FALSE)

// Copies text (null: empty) into a setting, or any other text field, of the
// given capacity in bytes, cutting it to fit; the copy is always terminated.
void CopySetting(char* setting, unsigned capacity, const char* text);

}  // namespace dimsekit::tool
