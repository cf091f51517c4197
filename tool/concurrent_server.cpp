/*
 * Adapts a plain function pointer to ConcurrentAcceptor: ServeConcurrently configures and runs the
 * acceptor, whose ServeAssociation override negotiates on a PDU_Service local to that call, then
 * hands it to the function.
 */
#include "tool/concurrent_server.h"

#include "tool/program_stop.h"
#include "tool/servers.h"
#include "tool/settings.h"
#include "tool/test_settings.h"
#include <dimsekit/net/concurrent_acceptor.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit::tool {

namespace {

class ConcurrentServer : public ConcurrentAcceptor {
 public:
  explicit ConcurrentServer(AssociationServer serve) : serve_(serve) {}

 protected:
  void ServeAssociation(AcceptedConnection& connection) override {
    PDU_Service pdu;
    // Has to come before AcceptConnection, which negotiates the transfer syntaxes.
    pdu.AcceptEveryTransferSyntax();
    if (!pdu.AcceptConnection(connection)) {
      pdu.Close();
      return;
    }
    serve_(pdu);
    // The association ends when pdu is destroyed.
  }

 private:
  // Called from several association threads at once, so the function must guard any state it
  // shares.
  AssociationServer serve_;
};

}  // namespace

int ServeConcurrently(AssociationServer serve) {
  ConcurrentServer server(serve);
  ApplyTestSettings(server.Settings);
  server.Stop = &ProgramStop();
  if (!server.Listen(Port)) {
    ReportCannotListen(server.Listener);
    return AcceptorNotListening;
  }
  return server.Run();
}

}  // namespace dimsekit::tool
