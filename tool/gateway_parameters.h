// What one gateway thread is given, and the gateway's inner operations.
#pragma once

#include <cstdint>

namespace dimsekit {
class DICOMDataObject;
struct AcceptedConnection;
}  // namespace dimsekit

namespace dimsekit::tool {

struct GatewaySettings;

struct GatewayParameters {
  static const unsigned TextCapacity = 64;  // bytes of each text, terminator included

  char LocalPort[TextCapacity];   // port to listen on
  char RemoteHost[TextCapacity];  // host of the remote AE
  char RemotePort[TextCapacity];  // port of the remote AE
  int DumpLevel;                  // 0 prints only the forwarded requests; higher levels dump more
  int AcceptedSocket;             // connection accepted by the listener; 0 = listen for one
  int Mode;                       // 'e', 'p', 'f' or 'b' in either case; anything else relays plainly
  AcceptedConnection* Handed = nullptr;  // not owned: a connection a listener handed on with its request; null: none
  const GatewaySettings* Settings = nullptr;  // not owned: TLS and time-outs of the sides; null: the defaults

  GatewayParameters();
  // Fills the record; every text is cut to fit its field.
  void Set(const char* localPort, const char* remoteHost, const char* remotePort, int dumpLevel,
           int acceptedSocket, int mode);
};


// Thread routines; each works on its own record and returns 0.
int GatewayThread(GatewayParameters* parameters);
int ReturnConnectionThread(GatewayParameters* parameters);

// Relays one incoming association to the remote AE: the one on handed when
// given (its request already read), else on acceptedSocket, else one it
// listens for. 1 when the relay ended by releasing both associations, 0
// otherwise. settings: the outgoing side's TLS and time-outs, and where to
// say its failures; null for plain TCP with the defaults.
int ForwardAssociation(const char* localPort, const char* remoteHost, const char* remotePort, int dumpLevel,
                       int requestNumber, int acceptedSocket, int mode, AcceptedConnection* handed = nullptr,
                       const GatewaySettings* settings = nullptr);

// After a stop signal: waits until the return listener (if one was started)
// has ended, with the associations it relays.
void WaitForReturnListener();

// Starts the C-MOVE return gateway unless one was started already; true when
// this call started it. Safe when two relays ask at the same moment.
bool StartReturnConnection(const char* moveDestination);

// Repairs Patient's Name and Patient ID of a stored image (mode f). 1.
int PatientIDFixup(DICOMDataObject* dataSet);

}  // namespace dimsekit::tool
