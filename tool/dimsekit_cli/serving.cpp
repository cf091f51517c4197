/*
 * Runs the listening side of a command, from its options to its exit code. ListenAndServe copies
 * the command line's settings into the acceptor, opens the port and stays in Run until serving
 * ends. Meanwhile AssociationServer negotiates each connection handed to it and passes the
 * accepted ones to the command's serve function. The settings, TLS context and bind address are
 * put in place before Listen is called.
 */
#include "tool/dimsekit_cli/serving.h"

#include <CLI/CLI.hpp>

#include <cstdio>

#include "tool/dimsekit_cli/association.h"
#include "tool/dimsekit_cli/exit_codes.h"
#include "tool/dimsekit_cli/output.h"
#include "tool/dimsekit_cli/receiving_service.h"
#include "tool/program_stop.h"
#include "tool/test_settings.h"

namespace dimsekit::tool::cli {

void AddListeningOptions(CLI::App* command, ListeningOptions& options) {
  command->add_option("--associations", options.Associations, "end after serving this many associations")
      ->check(CLI::Range(1, 1000000000));
  command
      ->add_option("--max-associations", options.MaxAssociations,
                   "associations served at once; the next is refused for now (2/3/2)")
      ->capture_default_str()
      ->check(CLI::Range(1, 1024));
  command->add_option("--bind", options.Bind, "local address to listen on, IPv4 or IPv6 (default: every IPv4 address)")
      ->check(CLI::Validator(
          [](std::string& address) {
            // The strict comparison leaves room for the terminating null, so the later copy into
            // BindAddress is not cut short. The socket inside sizeof is never constructed.
            return address.size() < sizeof Socket().BindAddress ? std::string()
                                                                 : std::string("an address of at most 63 characters");
          },
          "ADDRESS", "address"));
}

void CommandLineAcceptor::ConnectionFailed(uint32_t address, const std::string& reason) {
  Failure("connection from %s refused: %s", AddressText(address).c_str(), reason.c_str());
}

// Associations may end on several threads at once; the atomic increment gives each its own number,
// so exactly one matches the limit. With --associations 3, the third to return from serve_
// requests the stop. Refused associations return earlier and are not counted, and with 0 nothing
// is counted at all.
void AssociationServer::ServeAssociation(AcceptedConnection& connection) {
  ReceivingService pdu(association_, association_.Syntaxes);
  if (!pdu.Accept(connection)) return;
  if (Output.Verbose >= 2) DumpProtection(pdu.Link);
  serve_(pdu);
  // The association ends when pdu is destroyed; after the last one wanted, serving does.
  if (listening_.Associations && ++served_ == listening_.Associations) RequestStop();
}

int ListenAndServe(ConcurrentAcceptor& acceptor, const ListeningSettings& settings,
                   const std::atomic<bool>& anyStoreFailed) {
  AssociationLimits& limits = acceptor.Settings.Limits;
  // The ACSE time-out bounds the waits for the association request and the release; the DIMSE
  // time-out bounds those in between.
  limits.RequestSeconds = limits.ReleaseSeconds = settings.Association.AcseTimeout;
  limits.IdleSeconds = limits.ProgressSeconds = limits.SendSeconds = settings.Association.DimseTimeout;
  acceptor.Settings.Limit = settings.Listening.MaxAssociations;
  // Applied after the command line's values, so whatever it sets replaces them.
  ApplyTestSettings(acceptor.Settings);
  acceptor.Stop = &ProgramStop();
  acceptor.Listener.TLS = settings.Association.TLS.Context;
  const std::string& bind = settings.Listening.Bind;
  std::snprintf(acceptor.Listener.BindAddress, sizeof acceptor.Listener.BindAddress, "%s", bind.c_str());
  if (!acceptor.Listen(settings.Port.c_str())) {
    Failure("cannot listen on %s%sport %s: %s", bind.c_str(), bind.empty() ? "" : " ", settings.Port.c_str(),
            acceptor.Listener.FailureReason());
    return ExitLocalFailure;
  }
  Detail(1, "listening on port %s, %s", settings.Port.c_str(), settings.Serving.c_str());
  switch (acceptor.Run()) {
    case AcceptorStopped:
      // Read only after Run has returned. A failed store changes the exit code of a clean stop
      // only; aborted associations or a failed acceptor have codes of their own.
      return anyStoreFailed ? ExitDicomFailure : ExitSuccess;
    case AcceptorStoppedAborting:
      Failure("stopped: associations still running were aborted");
      return ExitAssociation;
    default:
      Failure("accepting on port %s failed", settings.Port.c_str());
      return ExitLocalFailure;
  }
}

}  // namespace dimsekit::tool::cli
