// Shared pieces of the fuzz targets: a quiet error report, a file of the
// input on tmpfs, an association with accepted contexts faked in, and a
// connected socket pair whose far end is written with the input.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sanitizer/common_interface_defs.h>

#include <dimsekit/model/error_report.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit {

namespace fuzz {

// Reports are counted, never printed: printing would drown the fuzzer.
inline void QuietReport(int, const char*, int) {}

// Decoders behave in two ways: with an error-report handler installed they
// stop at order errors and large bad lengths; without one (the dicom
// program) they print and go on. Inputs of odd size run with a handler,
// even ones without, their printing sent to /dev/null.
inline void Start(size_t size) {
  static bool started = false;
  if (!started) {
    started = true;
    std::signal(SIGPIPE, SIG_IGN);
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  }
  SetErrorHandler(size & 1 ? QuietReport : nullptr);
}

// The project's dictionary in GlobalRTC, once.
inline void LoadDictionary() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  if (!GlobalRTC.LoadFile(FUZZ_DICTIONARY)) std::abort();
}

inline const char* const TransferSyntaxOfCode[] = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1",
                                                   "1.2.840.10008.1.2.2"};

// An association whose presentation context 1 was accepted with the given
// transfer syntax, as after a negotiation.
class NegotiatedService : public PDU_Service {
 public:
  explicit NegotiatedService(const char* transferSyntax = nullptr) {
    if (!transferSyntax) return;
    PresentationContextAccept context;
    context.PresentationContextID = 1;
    context.Result = 0;
    context.TransferItem = TransferSyntax(UID(transferSyntax));
    NegotiatedContexts.Add(context);
  }
  // Accepts the three element syntaxes, so messages arrive in each of them.
  int AcceptTransferSyntax(dimsekit::TransferSyntax& syntax) override {
    for (const char* uid : TransferSyntaxOfCode)
      if (std::strcmp(syntax.UID.GetBuffer(), uid) == 0) return 1;
    return 0;
  }
};

// A path on tmpfs private to this process holding data.
inline std::string WriteInputFile(const uint8_t* data, size_t size) {
  static std::string path = "/dev/shm/dimsekit-fuzz-" + std::to_string(getpid()) + ".dcm";
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  if (size) std::fwrite(data, 1, size, file);
  std::fclose(file);
  return path;
}

// A connected pair: the input is written into one end and that end's
// writing side shut, so the other end (returned, to be adopted) reads the
// input and then the end of the stream. *peer receives the writing end,
// which the caller closes; what the service sends lands in its receive
// buffer. Inputs are kept below the socket buffer size by -max_len.
inline int StreamOf(const uint8_t* data, size_t size, int* peer) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) std::abort();
  int big = 1 << 20;
  setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = send(ends[0], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    sent += static_cast<size_t>(n);
  }
  shutdown(ends[0], SHUT_WR);
  *peer = ends[0];
  return ends[1];
}

// The network decoder's input: a message received on presentation context
// 1, accepted with transferSyntax, decoded by ParseRawVRIntoDCM from a
// buffer in byteOrder.
inline int DecodeMessageIn(const uint8_t* data, size_t size, const char* transferSyntax, int byteOrder) {
  Start(size);
  LoadDictionary();
  NegotiatedService service(transferSyntax);
  service.AttachDictionary(&GlobalRTC, 0);
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (size) std::memcpy(copy, data, size);
  MemoryBuffer source(copy, static_cast<uint32_t>(size), 1, byteOrder);
  DICOMDataObject object;
  service.ParseRawVRIntoDCM(1, source, &object);
  service.DetachDictionary();
  return 0;
}

// The same for the element syntax TransferSyntaxOfCode[syntax].
inline int DecodeMessage(const uint8_t* data, size_t size, int syntax, int byteOrder) {
  return DecodeMessageIn(data, size, TransferSyntaxOfCode[syntax], byteOrder);
}

// Standard error sent to /dev/null while a program's own diagnostics run
// (one line per refused command line would drown the fuzzer's log); the
// sanitizers report to the real standard error all along.
class QuietStderr {
 public:
  QuietStderr() {
    static const int real = Init();
    real_ = real;
    std::fflush(stderr);
    dup2(null_, 2);
  }
  ~QuietStderr() {
    std::fflush(stderr);
    dup2(real_, 2);
  }

 private:
  static int Init() {
    const int real = dup(2);
    null_ = open("/dev/null", O_WRONLY);
    if (real < 0 || null_ < 0) std::abort();
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(real)));
    return real;
  }
  static inline int null_ = -1;
  int real_ = -1;
};

// The input cut at its zero bytes into at most limit words.
inline std::vector<std::string> WordsOf(const uint8_t* data, size_t size, size_t limit = 48) {
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < size && words.size() < limit; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  if (!word.empty() && words.size() < limit) words.push_back(word);
  return words;
}

}  // namespace fuzz

}  // namespace dimsekit
