// Socket over the platform wrappers. The POSIX socket interface needs no
// start-up or clean-up, so the instance count is all that is left of the
// library's lifetime.
#include <dimsekit/net/socket.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <cstring>

#include <dimsekit/model/error_report.h>

namespace dimsekit {

std::atomic<uint16_t> SocketInstances{0};

namespace {


const int HostTextCapacity = 127;  // characters of a host text that are looked at
const uint16_t AddressFamilyIPv4 = 2;

// The leading decimal number of text (digits only), 0 when there is none.
unsigned long LeadingNumber(const char* text) {
  unsigned long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + static_cast<unsigned long>(*text - '0');
    if (value > 0xFFFFFFFFul) value %= 65536;  // only the value modulo 65536 matters
  }
  return value;
}

bool AllDigits(const char* text) {
  if (!*text) return false;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

}  // namespace

Socket::Socket()
    : Error(0), DottedAddress(0), DottedAddressList{0}, DataSocket(0), ListenSocket(0), UDP(0), Connected(0),
      ListenActive(0), ReceiveTimeout(DefaultReceiveTimeout) {
  std::memset(&Host, 0, sizeof Host);
  std::memset(&Service, 0, sizeof Service);
  std::memset(&Address, 0, sizeof Address);
  ++SocketInstances;
}

Socket::~Socket() {
  if (ByteChannel* channel = Data()) channel->Finish();
  PlatformShutdownAndClose(TakeDataSocket());
  PlatformShutdownAndClose(ListenSocket);
  ListenSocket = 0;
  --SocketInstances;
}

ByteChannel* Socket::Data() {
  if (Channel && Channel->Handle() != DataSocket) {
    Channel->ReleaseHandle();
    Channel.reset();
  }
  if (!Channel && DataSocket > 0) Channel = std::make_unique<ByteChannel>(DataSocket);
  return Channel.get();
}

void Socket::UseChannel(std::unique_ptr<ByteChannel> channel) {
  Channel = std::move(channel);
  DataSocket = Channel ? Channel->Handle() : 0;
  Connected = DataSocket > 0;
  UDP = 0;
}

void Socket::NoteFailure(ByteChannel& channel) {
  if (!channel.Secure()) return;
  const std::string reason = channel.FailureReason();
  if (reason.empty() || reason == TLSFailure) return;
  Failure = TLSFailed;
  TLSFailure = reason;
  ReportText(ErrorWarning, reason.c_str());
}

int Socket::WaitFor(ByteChannel& channel, int milliseconds) {
  return PlatformWaitReady(channel.Handle(), channel.Wants(), Wake ? Wake->Handle() : 0, milliseconds);
}

void Socket::CloseDataSocket() {
  if (ByteChannel* channel = Data()) channel->Finish();
  PlatformCloseSocket(TakeDataSocket());
}

int Socket::ResolveHost(const char* host) {
  if (!host) return 0;
  char text[HostTextCapacity + 1];
  std::strncpy(text, host, HostTextCapacity);
  text[HostTextCapacity] = 0;
  // A name, or something that cannot be an address: ask the resolver first.
  if (LeadingNumber(text) == 0 || !std::strchr(text, '.')) {
    if (PlatformLookupHost(text, &Host)) {
      Address.Family = AddressFamilyIPv4;
      Address.Address = Host.Addresses[0];
      return 1;
    }
  }
  if (PlatformDottedAddress(text, &DottedAddress)) {
    DottedAddressList[0] = DottedAddress;
    Address.Family = AddressFamilyIPv4;
    Address.Address = DottedAddress;
    return 1;
  }
  return 0;
}

int Socket::ResolvePort(const char* port) {
  if (!port) return 0;
  unsigned long number = LeadingNumber(port) % 65536;
  if (number != 0) {
    Service.Port = PlatformHostToNetwork16(static_cast<uint16_t>(number));
    Address.Port = Service.Port;
    return 1;
  }
  // A text of digits alone that comes to 0 names no port and no service.
  if (AllDigits(port)) return 0;
  if (!PlatformLookupService(port, &Service)) return 0;
  Address.Port = Service.Port;
  return 1;
}

const char* Socket::FailureReason() const {
  switch (Failure) {
    case 0:
      return "";
    case HostNotFound:
      return "host not found";
    case PortNotValid:
      return "port not valid";
    case SocketUnavailable:
      return "no socket available";
    case TLSFailed:
      return TLSFailure.c_str();
    default:
      return Failure > 0 ? std::strerror(Failure) : "failed";
  }
}

int Socket::Open(const char* host, const char* port) {
  CloseDataSocket();
  Failure = 0;
  TLSFailure.clear();
  if (ConnectTimeout > 0) {
    if (!ResolvePort(port)) {
      Failure = PortNotValid;
      return 0;
    }
    const int handle = ConnectAnyFamily(host);
    return handle ? StartChannel(handle, host) : 0;
  }
  if (!ResolveHost(host)) {
    Failure = HostNotFound;
    return 0;
  }
  if (!ResolvePort(port)) {
    Failure = PortNotValid;
    return 0;
  }
  int handle = PlatformStreamSocket();
  if (!handle) {
    Failure = PlatformLastError() > 0 ? PlatformLastError() : SocketUnavailable;
    return 0;
  }
  PlatformSetLingerOff(handle);
  Error = Wake ? PlatformConnectUnlessWoken(handle, Address.Address, Address.Port, Wake->Handle())
               : PlatformConnect(handle, Address.Address, Address.Port);
  if (Error != 0) {
    Failure = Error > 0 ? Error : SocketUnavailable;
    PlatformCloseSocket(handle);
    return 0;
  }
  // Each PDU leaves in several small sends; without this the peer's delayed
  // acknowledgement holds every exchange back.
  PlatformSetNoDelay(handle);
  return StartChannel(handle, host);
}

int Socket::StartChannel(int handle, const char* host) {
  if (!TLS) {
    UseChannel(std::make_unique<ByteChannel>(handle));
    return 1;
  }
  if (TLS->GetRole() != TLSContext::Client) {
    PlatformCloseSocket(handle);
    Failure = TLSFailed;
    TLSFailure = "TLS: a server's context cannot connect";
    return 0;
  }
  std::unique_ptr<ByteChannel> channel = TLS->Wrap(handle, host);
  if (!channel) {
    Failure = SocketUnavailable;
    return 0;
  }
  // The handshake is waited for here, so that a peer or certificate that is
  // not acceptable fails the connect, with its reason.
  const int seconds = ReceiveTimeout > 0 ? ReceiveTimeout : DefaultReceiveTimeout;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int opened, ready = 1;
  while ((opened = channel->Handshake()) == PlatformNothingWaiting) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    ready = left.count() > 0 ? WaitFor(*channel, static_cast<int>(left.count())) : 0;
    if (ready != 1) break;
  }
  if (opened != 1) {
    Failure = TLSFailed;
    if (opened == -1)
      TLSFailure = channel->FailureReason();
    else if (ready == PlatformWoken)
      TLSFailure = "TLS: the handshake was cut short by a stop";
    else
      TLSFailure = "TLS: the server did not finish the handshake in time";
    return 0;
  }
  UseChannel(std::move(channel));
  return 1;
}

int Socket::Listen(const char* port, int backlog) {
  CloseDataSocket();
  // A listening socket held before goes first: open, it would keep its port
  // bound, and listening again on that port could never succeed.
  PlatformCloseSocket(ListenSocket);
  ListenSocket = 0;
  ListenActive = 0;
  Failure = 0;
  TLSFailure.clear();
  if (!ResolvePort(port)) {
    Failure = PortNotValid;
    return 0;
  }
  if (BindAddress[0]) return ListenOnAddress(backlog);
  int handle = PlatformStreamSocket();
  if (!handle) {
    Failure = PlatformLastError() > 0 ? PlatformLastError() : SocketUnavailable;
    return 0;
  }
  PlatformSetLingerOff(handle);
  // Servers listen again right after each association; the old connections
  // may still sit in TIME_WAIT on this port.
  PlatformSetReuseAddress(handle);
  int bound = PlatformBindAny(handle, Address.Port);
  if (bound != 0) {
    Error = bound;
    Failure = bound > 0 ? bound : SocketUnavailable;
    PlatformCloseSocket(handle);
    return 0;
  }
  if (PlatformListen(handle, backlog) != 0) {
    Failure = PlatformLastError() > 0 ? PlatformLastError() : SocketUnavailable;
    PlatformCloseSocket(handle);
    return 0;
  }
  ListenSocket = handle;
  ListenActive = 1;
  return 1;
}

void Socket::ReportConnected(uint32_t address) {
  // The address as the 32 bits lie in memory: 127.0.0.1 shows as 0100007f.
  ReportError(ErrorWarning, "Connected by address: %08x", static_cast<int>(address));
}

void Socket::ReportAcceptBackOff() {
  ReportError(ErrorWarning, "accept: out of descriptors or memory, trying again every %d ms",
              AcceptBackOffMilliseconds);
}

int Socket::Accept() {
  if (!ListenActive || !ListenSocket) return 0;
  int handle = 0;
  bool reported = false;
  while ((handle = PlatformAccept(ListenSocket, &Address)) <= 0) {
    const PlatformAcceptFailure failure = PlatformClassifyAcceptFailure();
    if (failure == AcceptAgain) continue;
    if (failure != AcceptBackOff) {
      Close();
      return 0;
    }
    // The connection waits in the backlog until a descriptor is free again.
    if (!reported) ReportAcceptBackOff();
    reported = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(AcceptBackOffMilliseconds));
  }
  // A connection still held here would otherwise be lost with its handle.
  if (DataSocket) CloseDataSocket();
  if (!Adopt(handle)) return 0;
  ReportConnected(Address.Address);
  return 1;
}

int Socket::Adopt(int handle) {
  if (handle <= 0) return 0;
  if (DataSocket == handle) TakeDataSocket();  // the same connection again: it starts afresh
  if (DataSocket) CloseDataSocket();
  std::unique_ptr<ByteChannel> channel = TLS ? TLS->Wrap(handle, "") : std::make_unique<ByteChannel>(handle);
  if (!channel) return 0;  // no memory for a TLS session: the connection is closed
  return Adopt(std::move(channel));
}

int Socket::Adopt(std::unique_ptr<ByteChannel> channel) {
  if (!channel || channel->Handle() <= 0) return 0;
  if (DataSocket && DataSocket != channel->Handle()) CloseDataSocket();
  PlatformSetNoDelay(channel->Handle());
  Failure = 0;
  TLSFailure.clear();
  UseChannel(std::move(channel));
  return 1;
}

int Socket::TakeDataSocket() {
  std::unique_ptr<ByteChannel> channel = TakeChannel();
  return channel ? channel->ReleaseHandle() : 0;
}

std::unique_ptr<ByteChannel> Socket::TakeChannel() {
  Data();
  std::unique_ptr<ByteChannel> channel = std::move(Channel);
  DataSocket = 0;
  Connected = 0;
  UDP = 0;
  return channel;
}

std::string Socket::Protection() const {
  return Channel && Channel->Handle() == DataSocket && DataSocket > 0 ? Channel->Protection() : "";
}

int Socket::Close() {
  PlatformCloseSocket(ListenSocket);
  ListenSocket = 0;
  ListenActive = 0;
  CloseDataSocket();
  return 1;
}

int Socket::SendRaw(const unsigned char* data, uint32_t length) {
  TimedOut = 0;
  ByteChannel* channel = Data();
  if (!Connected || !channel) return 0;
  // Whatever fits goes at once; only a full send buffer (or a TLS session
  // that must read first) is waited on, each wait for the peer to take more
  // bytes bounded by SendTimeout.
  const int wait = SendTimeout > 0 ? SendTimeout * 1000 : -1;
  while (length > 0) {
    int sent = channel->SendWaiting(data, length);
    if (sent > 0) {
      data += sent;
      length -= static_cast<uint32_t>(sent);
      continue;
    }
    if (sent != PlatformNothingWaiting) {
      NoteFailure(*channel);
      return 0;
    }
    if (Wake && Wake->IsSet()) return 0;
    int ready = WaitFor(*channel, wait);
    if (ready == 0) TimedOut = 1;
    if (ready != 1) return 0;
  }
  return 1;
}

int Socket::ReadRaw(unsigned char* data, uint32_t maximum) {
  if (ReceiveTimeout == 0) {
    // Not waiting at all: what is there, or 0.
    TimedOut = 0;
    ByteChannel* channel = Data();
    if (!Connected || !channel || (Wake && Wake->IsSet())) return -1;
    int received = channel->ReceiveWaiting(data, maximum);
    if (received == PlatformNothingWaiting) return 0;
    if (received > 0) return received;
    if (received < 0) {
      NoteFailure(*channel);
      return -1;
    }
    CloseDataSocket();
    return -1;
  }
  // Beyond what milliseconds can count, the wait has no limit.
  const int longest = 2000000;
  return ReadRawWithin(data, maximum, ReceiveTimeout > longest ? -1 : ReceiveTimeout * 1000);
}

int Socket::ReadRawWithin(unsigned char* data, uint32_t maximum, int milliseconds) {
  TimedOut = 0;
  ByteChannel* channel = Data();
  if (!Connected || !channel) return -1;
  if (Wake && Wake->IsSet()) return -1;
  // Bytes already there are taken at once; only an empty socket is waited
  // for (with the time-out), which spares a readiness test per read while
  // data stream in. A TLS record may take several waits; they share the
  // time-out.
  const auto start = std::chrono::steady_clock::now();
  int received;
  while ((received = channel->ReceiveWaiting(data, maximum)) == PlatformNothingWaiting) {
    int left = milliseconds;
    if (milliseconds >= 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      left = spent.count() >= milliseconds ? 0 : milliseconds - static_cast<int>(spent.count());
    }
    int ready = WaitFor(*channel, left);
    if (ready == 0) TimedOut = 1;
    if (ready != 1) return -1;
  }
  if (received > 0) return received;
  if (received < 0) {
    NoteFailure(*channel);
    return -1;
  }
  // The peer closed the connection. Only the data socket goes: a peer that
  // hangs up must not take a server's listening socket with it.
  CloseDataSocket();
  return -1;
}

int Socket::DataWaiting() {
  ByteChannel* channel = Data();
  if (!Connected || !channel) return 0;
  // Once woken, a read would fail at once: that counts as something to read.
  if (Wake && Wake->IsSet()) return 1;
  return channel->Readable();
}

int Socket::SetReceiveTimeout(int seconds) {
  ReceiveTimeout = seconds;
  return 1;
}

int Socket::GetLastError() { return PlatformLastError(); }

int Socket::BindDatagram(const char* port) {
  Close();
  if (!ResolvePort(port)) return 0;
  int handle = PlatformDatagramSocket();
  if (!handle) return 0;
  int bound = PlatformBindAny(handle, Address.Port);
  if (bound != 0) {
    PlatformCloseSocket(handle);
    Error = PlatformLastError();
    return 0;
  }
  DataSocket = handle;
  Connected = 1;
  UDP = 1;
  return 1;
}

int Socket::OpenDatagram(const char* host, const char* port) {
  Close();
  if (!ResolveHost(host)) {
    std::fprintf(stderr, "Could not resolve host\n");
    return 0;
  }
  if (!ResolvePort(port)) {
    std::fprintf(stderr, "Could not resolve port\n");
    return 0;
  }
  int handle = PlatformDatagramSocket();
  if (!handle) return 0;
  Error = PlatformConnect(handle, Address.Address, Address.Port);
  if (Error != 0) {
    PlatformCloseSocket(handle);
    return 0;
  }
  DataSocket = handle;
  Connected = 1;
  UDP = 1;
  return 1;
}

}  // namespace dimsekit
