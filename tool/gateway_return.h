// The C-MOVE return path of mode b. The remote archive sends a relayed
// move's images to the gateway's return listener (one per process, on
// ReturnListenPort); each association it accepts there is relayed to the
// destination of the move it belongs to, on ReturnRemotePort.
//
// The return listener sees only connections from the archive, which names
// no move in them, so a return association belongs to the moves in progress
// at the moment it arrives. Moves to one destination host may overlap; a
// move to another host while one is in progress is refused, so that no
// image can reach the wrong host.
#pragma once

namespace dimsekit::tool {

// The host a move destination title names: the title from its second
// character on when that is a digit, else from its third when that is one,
// else empty; trailing spaces removed.
void MoveDestinationHost(const char* moveDestination, char* host, unsigned capacity);

// Registers a move in progress to moveDestination relayed to archiveHost;
// only that host's return associations are taken from then on. False when a
// move to another destination host is in progress (nothing is registered).
bool BeginReturnMove(const char* moveDestination, const char* archiveHost);
// Ends a move registered by BeginReturnMove.
void EndReturnMove();

// Registers a move for the lifetime of the guard when Begin succeeds.
class ReturnMoveGuard {
 public:
  ReturnMoveGuard() = default;
  ReturnMoveGuard(const ReturnMoveGuard&) = delete;
  ReturnMoveGuard& operator=(const ReturnMoveGuard&) = delete;
  ~ReturnMoveGuard() { End(); }
  bool Begin(const char* moveDestination, const char* archiveHost) {
    End();
    registered_ = BeginReturnMove(moveDestination, archiveHost);
    return registered_;
  }
  void End() {
    if (registered_) EndReturnMove();
    registered_ = false;
  }

 private:
  bool registered_ = false;
};

}  // namespace dimsekit::tool
