// Why TLS failed, as one short line for a person: the TLS library's error
// codes and certificate verification results mapped to what they mean for
// this connection ("TLS: the server's certificate has expired", "TLS: the
// client does not speak TLS"). Not a log: it reads the library's error
// queue of the calling thread and leaves it empty.
#pragma once

#include <string>

struct ssl_st;

namespace dimsekit {

// A failed call of session: the reason from the error queue and, for a
// certificate that did not verify, from the verification result. server:
// this end accepted the connection (so its peer is the client). host: what
// a client connected to, named when the certificate does not carry it.
std::string TLSFailureText(ssl_st* session, bool server, const std::string& host);

// A system error (errno) under the session.
std::string TLSSocketFailureText(int error, bool handshaking);

// The peer closed the connection before the handshake was done.
std::string TLSClosedInHandshakeText(bool server);

// The peer closed or reset the connection before it sent a byte of the
// handshake: as a plain DICOM peer does with a ClientHello.
std::string TLSUnansweredText(bool server);

// A server that asked this client for a certificate hung up once the
// handshake was done: it refused the one sent, or wanted one.
std::string TLSRefusedAfterRequestText(bool sentCertificate);

// The oldest entry of the error queue as the library words it ("" when
// empty); used where no row of the table fits, such as loading a file.
std::string TLSLibraryReason();

}  // namespace dimsekit
