#include "tool/dimsekit_cli/serving.h"

#include <cstdio>

#include "tool/dimsekit_cli/association.h"
#include "tool/dimsekit_cli/exit_codes.h"
#include "tool/dimsekit_cli/output.h"
#include "tool/program_stop.h"
#include "tool/test_settings.h"

namespace dimsekit::tool::cli {

void CommandLineAcceptor::ConnectionFailed(uint32_t address, const std::string& reason) {
  Failure("connection from %s refused: %s", AddressText(address).c_str(), reason.c_str());
}

int ListenAndServe(ConcurrentAcceptor& acceptor, const ListeningSettings& settings,
                   const std::atomic<bool>& anyStoreFailed) {
  AssociationLimits& limits = acceptor.Settings.Limits;
  limits.RequestSeconds = limits.ReleaseSeconds = settings.Association.AcseTimeout;
  limits.IdleSeconds = limits.ProgressSeconds = limits.SendSeconds = settings.Association.DimseTimeout;
  acceptor.Settings.Limit = settings.MaxAssociations;
  ApplyTestSettings(acceptor.Settings);
  acceptor.Stop = &ProgramStop();
  acceptor.Listener.TLS = settings.Association.TLS.Context;
  std::snprintf(acceptor.Listener.BindAddress, sizeof acceptor.Listener.BindAddress, "%s", settings.Bind.c_str());
  if (!acceptor.Listen(settings.Port.c_str())) {
    Failure("cannot listen on %s%sport %s: %s", settings.Bind.c_str(), settings.Bind.empty() ? "" : " ",
            settings.Port.c_str(), acceptor.Listener.FailureReason());
    return ExitLocalFailure;
  }
  Detail(1, "listening on port %s, %s", settings.Port.c_str(), settings.Serving.c_str());
  switch (acceptor.Run()) {
    case AcceptorStopped:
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
