// Helper program of bench/run (the CMake target bench_tool, which bench/run
// builds in its Release tree):
//   bench_tool make DIR                 writes ct.dcm (512x512 16-bit CT, about
//                                       0.5 MB), small.dcm (about 2 KB) and
//                                       large.dcm (64 MiB of pixels) with the
//                                       toolkit's own file writer
//   bench_tool series DIR N             writes DIR/ct-1.dcm ... ct-N.dcm: the CT
//                                       of ct.dcm with N distinct SOP Instance
//                                       UIDs, as a series that is kept on disk
//   bench_tool send HOST PORT FILE N [CA]
//                                       stores FILE N times in one association
//                                       (StandardStorage::Write), loading the
//                                       file for every image as a sender of N
//                                       files would; with CA, over TLS,
//                                       trusting the server certificates CA
//                                       signed
//   bench_tool receive PORT [CERTIFICATE KEY]
//                                       accepts one association (over TLS
//                                       when given this end's certificate and
//                                       key), answers every C-STORE with
//                                       0000H and every C-ECHO, keeps nothing,
//                                       and ends when the peer releases
//   bench_tool echo HOST PORT N         N associations one after another, one
//                                       C-ECHO each; a refused connection (a
//                                       server between two listens) is tried
//                                       again, at most 2000 times
//   bench_tool pump MIB                 loopback TCP bandwidth in MB/s: one
//                                       thread writes MIB MiB in 256 KiB
//                                       blocks, the other reads them
//   bench_tool rss OUT CMD ARGS...      runs CMD, waits for it and writes its
//                                       peak resident set (KiB) into OUT
//   bench_tool latency HOST PORT FILE N stores FILE N times in one association
//                                       and prints the median time in
//                                       microseconds from the moment the last
//                                       PDU of each data set was handed to
//                                       the socket to the C-STORE-RSP's
//                                       arrival
//   bench_tool deflate IN OUT           loads IN and writes it as OUT in
//                                       deflated explicit VR little endian,
//                                       as dcmconv +td does
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/linkless_codec.h"
#include "tests/support/sample_ct.h"
#include <dimsekit/coding/codec_service.h>
#include <dimsekit/dimse/generic_storage.h>
#include <dimsekit/dimse/run_time_class_storage.h>
#include <dimsekit/dimse/uid_elements.h>
#include <dimsekit/dimse/verification.h>
#include <dimsekit/model/type_code.h>
#include <dimsekit/net/pdu_service.h>
#include <dimsekit/platform/memory.h>
#include <dimsekit/platform/tls_context.h>

using namespace dimsekit;

namespace {

const char CTImageStorage[] = "1.2.840.10008.5.1.4.1.1.2";

// The sample CT of the tests at rows x columns, in implicit VR.
DICOMObject* MakeImage(uint16_t rows, uint16_t columns, const char* instance) {
  sample_ct::Shape shape;
  shape.Rows = rows;
  shape.Columns = columns;
  shape.InstanceUID = instance;
  return sample_ct::Build(shape);
}

int Make(const std::string& dir) {
  struct Image {
    const char* Name;
    uint16_t Rows, Columns;
    const char* Instance;
  };
  const Image images[] = {
      {"ct.dcm", 512, 512, "1.2.999.7.4112.9.3.1"},
      {"small.dcm", 24, 24, "1.2.999.7.4112.9.3.2"},
      {"large.dcm", 4096, 8192, "1.2.999.7.4112.9.3.3"},
  };
  LinklessCodec writer;
  for (const Image& image : images) {
    std::string path = dir + "/" + image.Name;
    DICOMObject* object = MakeImage(image.Rows, image.Columns, image.Instance);
    bool saved = writer.SaveDICOMFile(path.c_str(), Part10Format, object);
    delete object;
    if (!saved) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

int Series(const std::string& dir, int count) {
  LinklessCodec writer;
  for (int i = 1; i <= count; ++i) {
    std::string path = dir + "/ct-" + std::to_string(i) + ".dcm";
    std::string instance = "1.2.999.7.4112.9.4." + std::to_string(i);
    std::unique_ptr<DICOMObject> object(MakeImage(512, 512, instance.c_str()));
    if (!writer.SaveDICOMFile(path.c_str(), Part10Format, object.get())) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

// A TLS context for role, or null (with the reason on standard error).
std::shared_ptr<const TLSContext> MakeTLS(TLSContext::Role role, const TLSSettings& settings) {
  std::string reason;
  std::shared_ptr<const TLSContext> context = TLSContext::Create(role, settings, &reason);
  if (!context) std::fprintf(stderr, "bench_tool: %s\n", reason.c_str());
  return context;
}

int Send(const char* host, const char* port, const char* file, int count, const char* authorities) {
  PDU_Service pdu;
  if (authorities) {
    TLSSettings settings;
    settings.Authorities = authorities;
    if (!(pdu.Link.TLS = MakeTLS(TLSContext::Client, settings))) return 1;
  }
  pdu.SetApplicationContext(UID("1.2.840.10008.3.1.1.1"));
  pdu.SetLocalTitle("BENCH");
  pdu.SetRemoteTitle("STORESCP");
  UID sopClass(CTImageStorage);
  pdu.AddAbstractSyntax(sopClass);
  if (!pdu.Connect(host, port)) {
    std::fprintf(stderr, "bench_tool: cannot connect %s\n", pdu.Link.FailureReason());
    return 1;
  }
  RunTimeClassStorage storage;
  storage.SetUID(sopClass);
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    DICOMDataObject* dataSet = pdu.LoadDICOMFile(file);
    if (!dataSet) {
      std::fprintf(stderr, "bench_tool: cannot load %s\n", file);
      ++failures;
      break;
    }
    if (!storage.Write(&pdu, dataSet)) ++failures;
    delete dataSet;
  }
  pdu.Close();
  if (failures) std::fprintf(stderr, "bench_tool: %d stores failed\n", failures);
  return failures ? 1 : 0;
}

int Latency(const char* host, const char* port, const char* file, int count) {
  PDU_Service pdu;
  pdu.SetApplicationContext(UID("1.2.840.10008.3.1.1.1"));
  pdu.SetLocalTitle("BENCH");
  pdu.SetRemoteTitle("STORESCP");
  UID sopClass(CTImageStorage);
  pdu.AddAbstractSyntax(sopClass);
  if (!pdu.Connect(host, port)) {
    std::fprintf(stderr, "bench_tool: cannot connect %s\n", pdu.Link.FailureReason());
    return 1;
  }
  RunTimeClassStorage storage;
  storage.SetUID(sopClass);
  std::unique_ptr<DICOMDataObject> original(pdu.LoadDICOMFile(file));
  if (!original) return 1;
  std::vector<double> waits;
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<DICOMDataObject> dataSet(pdu.LoadDICOMFile(file));
    if (!dataSet || !storage.CStoreRQ::Write(&pdu, dataSet.get())) return 1;
    auto sent = std::chrono::steady_clock::now();
    DICOMCommandObject response;
    if (!pdu.Read(&response)) return 1;
    waits.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - sent).count());
  }
  pdu.Close();
  std::sort(waits.begin(), waits.end());
  std::printf("%.1f\n", waits[waits.size() / 2]);
  return 0;
}

int Echo(const char* host, const char* port, int count) {
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    int done = 0;
    for (int attempt = 0; attempt < 2000 && !done; ++attempt) {
      PDU_Service pdu;
      pdu.SetApplicationContext(UID("1.2.840.10008.3.1.1.1"));
      pdu.SetLocalTitle("BENCH");
      pdu.SetRemoteTitle("ECHO");
      pdu.AddAbstractSyntax(UID(VerificationUID));
      if (!pdu.Connect(host, port)) {
        usleep(100);
        continue;
      }
      Verification verification;
      if (!verification.Write(&pdu)) ++failures;
      pdu.Close();
      done = 1;
    }
    if (!done) ++failures;
  }
  if (failures) std::fprintf(stderr, "bench_tool: %d echoes failed\n", failures);
  return failures ? 1 : 0;
}

int Receive(const char* port, const char* certificate, const char* key) {
  PDU_Service pdu;
  if (certificate) {
    TLSSettings settings;
    settings.Certificate = certificate;
    settings.Key = key;
    if (!(pdu.Link.TLS = MakeTLS(TLSContext::Server, settings))) return 1;
  }
  pdu.Link.SetReceiveTimeout(60);
  if (!pdu.Listen(port)) {
    std::fprintf(stderr, "bench_tool: no association %s\n", pdu.Link.FailureReason());
    return 1;
  }
  Verification echo;
  GenericStorage store;
  for (;;) {
    DICOMCommandObject command;
    if (!pdu.Read(&command)) break;  // the release, or the end of the connection
    if (echo.Read(&pdu, &command)) continue;
    DICOMDataObject dataSet;
    if (!store.Read(&pdu, &command, &dataSet)) break;
  }
  return 0;
}

int Pump(long mebibytes) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0)
    return 1;
  socklen_t size = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  const size_t block = 256 * 1024;
  const long long total = mebibytes * 1024LL * 1024LL;
  std::thread writer([&] {
    int out = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(out, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    char* data = static_cast<char*>(std::calloc(1, block));
    long long left = total;
    while (left > 0) {
      ssize_t sent = send(out, data, left < static_cast<long long>(block) ? left : block, MSG_NOSIGNAL);
      if (sent <= 0) break;
      left -= sent;
    }
    std::free(data);
    close(out);
  });
  int in = accept(listener, nullptr, nullptr);
  char* data = static_cast<char*>(std::malloc(block));
  auto start = std::chrono::steady_clock::now();
  long long received = 0;
  while (received < total) {
    ssize_t got = recv(in, data, block, 0);
    if (got <= 0) break;
    received += got;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  writer.join();
  std::free(data);
  close(in);
  close(listener);
  std::printf("%.1f\n", received / seconds / 1e6);
  return received == total ? 0 : 1;
}

int Rss(const char* out, char** command) {
  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    execvp(command[0], command);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) < 0) return 1;
  FILE* file = std::fopen(out, "w");
  if (file) {
    // Peak resident KiB, then the CPU time (user and system) in ms.
    double cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                   (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    std::fprintf(file, "%ld\n%.1f\n", usage.ru_maxrss, cpuMs);
    std::fclose(file);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

int Deflate(const char* in, const char* out) {
  LinklessCodec codec;
  std::unique_ptr<DICOMDataObject> object(codec.LoadDICOMFile(in));
  if (!object) {
    std::fprintf(stderr, "cannot load %s\n", in);
    return 1;
  }
  object->SetString(0x0002, 0x0010, "1.2.840.10008.1.2.1.99", TypeUI, 0);
  if (codec.SaveDICOMFile(out, Part10Format, object.get())) return 0;
  std::fprintf(stderr, "cannot write %s\n", out);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // As the dicom and dimsekit programs do.
  PlatformKeepFreedMemory();
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 3) return Make(argv[2]);
  if (mode == "series" && argc == 4) return Series(argv[2], std::atoi(argv[3]));
  if (mode == "send" && (argc == 6 || argc == 7))
    return Send(argv[2], argv[3], argv[4], std::atoi(argv[5]), argc == 7 ? argv[6] : nullptr);
  if (mode == "receive" && (argc == 3 || argc == 5))
    return Receive(argv[2], argc == 5 ? argv[3] : nullptr, argc == 5 ? argv[4] : nullptr);
  if (mode == "echo" && argc == 5) return Echo(argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "pump" && argc == 3) return Pump(std::atol(argv[2]));
  if (mode == "rss" && argc >= 4) return Rss(argv[2], argv + 3);
  if (mode == "deflate" && argc == 4) return Deflate(argv[2], argv[3]);
  if (mode == "latency" && argc == 6 && std::atoi(argv[5]) > 0)
    return Latency(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  std::fputs(
      "usage: bench_tool make DIR | series DIR N | send HOST PORT FILE N [CA] | receive PORT [CERTIFICATE KEY] |"
      " echo HOST PORT N | pump MIB | rss OUT CMD... | deflate IN OUT | latency HOST PORT FILE N\n",
      stderr);
  return 2;
}
