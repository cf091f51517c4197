// Server modes of the dicom program: echo, store and combined store-and-echo
// responders on the Port setting. They answer with command sets of their own,
// each on the context of the request it answers, and release every received
// data set after answering it. A port that cannot be listened on is reported
// on standard error with the system's reason.
#pragma once

namespace dimsekit {
class PDU_Service;
class Socket;
}  // namespace dimsekit

namespace dimsekit::tool {

// Accepts one association, answers one command set with a C-ECHO answer and
// releases. The listening socket stays open for the next call. 1 when an
// association was accepted, 0 when listening or accepting failed.
int EchoServer();
// Answers C-STORE requests on one association until a read fails or another
// command arrives. The listening socket stays open for the next call, so
// peers that connect meanwhile wait in its backlog. 0 after serving, 1 when
// listening or accepting failed.
int StoreServer();
// Answers C-STORE and C-ECHO requests on one association. 0 after serving,
// 1 when listening failed.
int CombinedServer();
// The repeating -ss and -sc: listen once and serve every association on a
// thread of its own (ServeConcurrently) until a stop signal or a failure of
// the listening socket. The acceptor's AcceptorEnd.
int StoreServerLoop();
int CombinedServerLoop();
// The store server's and the combined server's work on one accepted
// association, until a read fails (ServeStores also at a command other than
// C-STORE). 0.
int ServeStores(PDU_Service& pdu);
int ServeStoreAndEcho(PDU_Service& pdu, bool reportThreadFailure);
// Says on standard error that the Port setting could not be listened on, and why.
void ReportCannotListen(const Socket& listener);
// Serves one association on an already accepted connection, which it owns
// from then on. 0 after serving, 1 when the association was not accepted.
int ServeConnection(int socket);
// Thread routine: releases the DICOMDataObject it is given.
void ReleaseObjectThread(void* dataObject);

}  // namespace dimsekit::tool
