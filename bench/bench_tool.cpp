// Helper program of bench/run (built by the script against the Release
// library, not by CMake):
//   bench_tool make DIR                 writes ct.dcm (512x512 16-bit CT, about
//                                       0.5 MB), small.dcm (about 2 KB) and
//                                       large.dcm (64 MiB of pixels) with the
//                                       toolkit's own file writer
//   bench_tool send HOST PORT FILE N    stores FILE N times in one association
//                                       (StandardStorage::Write), loading the
//                                       file for every image as a sender of N
//                                       files would
//   bench_tool echo HOST PORT N         N associations one after another, one
//                                       C-ECHO each; a refused connection (a
//                                       server between two listens) is tried
//                                       again, at most 2000 times
//   bench_tool pump MIB                 loopback TCP bandwidth in MB/s: one
//                                       thread writes MIB MiB in 256 KiB
//                                       blocks, the other reads them
//   bench_tool rss OUT CMD ARGS...      runs CMD, waits for it and writes its
//                                       peak resident set (KiB) into OUT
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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <dimsekit/coding/codec_service.h>
#include <dimsekit/dimse/run_time_class_storage.h>
#include <dimsekit/dimse/uid_elements.h>
#include <dimsekit/dimse/verification.h>
#include <dimsekit/model/type_code.h>
#include <dimsekit/net/pdu_service.h>

using namespace dimsekit;

namespace {

const char ImplicitLittleEndian[] = "1.2.840.10008.1.2";
const char CTImageStorage[] = "1.2.840.10008.5.1.4.1.1.2";

// The file writer needs a codec service but no link.
class FileWriter : public CodecService {
 public:
  int ReadRaw(unsigned char*, uint32_t) override { return -1; }
  int SendRaw(const unsigned char*, uint32_t) override { return 1; }
};

void PushText(DICOMObject* object, uint16_t group, uint16_t element, uint16_t typeCode, const char* text) {
  uint32_t length = static_cast<uint32_t>(std::strlen(text));
  VR* vr = new VR(group, element, length, 1);
  std::memcpy(vr->Data, text, length);
  if ((length & 1) && typeCode != TypeUI) static_cast<char*>(vr->Data)[length] = ' ';
  vr->TypeCode = typeCode;
  object->Push(vr);
}

void PushUS(DICOMObject* object, uint16_t group, uint16_t element, uint16_t value) {
  VR* vr = new VR(group, element, 2, 1);
  uint8_t* bytes = static_cast<uint8_t*>(vr->Data);
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
  vr->TypeCode = TypeUS;
  object->Push(vr);
}

// A CT image of rows x columns 16-bit pixels (a ramp), in implicit VR.
DICOMObject* MakeImage(uint16_t rows, uint16_t columns, const char* instance) {
  DICOMObject* object = new DICOMDataObject;
  PushText(object, 0x0002, 0x0010, TypeUI, ImplicitLittleEndian);
  PushText(object, 0x0008, 0x0008, TypeCS, "ORIGINAL\\PRIMARY\\AXIAL");
  PushText(object, 0x0008, 0x0016, TypeUI, CTImageStorage);
  PushText(object, 0x0008, 0x0018, TypeUI, instance);
  PushText(object, 0x0008, 0x0020, TypeDA, "20260101");
  PushText(object, 0x0008, 0x0060, TypeCS, "CT");
  PushText(object, 0x0010, 0x0010, TypePN, "BENCH^PATIENT");
  PushText(object, 0x0010, 0x0020, TypeLO, "BENCH01");
  PushText(object, 0x0020, 0x000D, TypeUI, "1.2.999.7.4112.9.1");
  PushText(object, 0x0020, 0x000E, TypeUI, "1.2.999.7.4112.9.2");
  PushText(object, 0x0020, 0x0013, TypeIS, "1");
  PushUS(object, 0x0028, 0x0002, 1);
  PushText(object, 0x0028, 0x0004, TypeCS, "MONOCHROME2");
  PushUS(object, 0x0028, 0x0010, rows);
  PushUS(object, 0x0028, 0x0011, columns);
  PushUS(object, 0x0028, 0x0100, 16);
  PushUS(object, 0x0028, 0x0101, 12);
  PushUS(object, 0x0028, 0x0102, 11);
  PushUS(object, 0x0028, 0x0103, 0);
  uint32_t length = 2u * rows * columns;
  VR* pixels = new VR(0x7FE0, 0x0010, length, 1);
  uint8_t* bytes = static_cast<uint8_t*>(pixels->Data);
  for (uint32_t i = 0; i < length / 2; ++i) {
    uint16_t value = static_cast<uint16_t>((i * 7u) & 0x0FFF);
    bytes[2 * i] = static_cast<uint8_t>(value);
    bytes[2 * i + 1] = static_cast<uint8_t>(value >> 8);
  }
  pixels->TypeCode = TypeOW;
  object->Push(pixels);
  return object;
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
  FileWriter writer;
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

int Send(const char* host, const char* port, const char* file, int count) {
  PDU_Service pdu;
  pdu.SetApplicationContext(UID("1.2.840.10008.3.1.1.1"));
  pdu.SetLocalTitle("BENCH");
  pdu.SetRemoteTitle("STORESCP");
  UID sopClass(CTImageStorage);
  pdu.AddAbstractSyntax(sopClass);
  if (!pdu.Connect(host, port)) {
    std::fputs("bench_tool: cannot connect\n", stderr);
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
  FileWriter codec;
  DICOMDataObject* object = codec.LoadDICOMFile(in);
  if (!object) {
    std::fprintf(stderr, "cannot load %s\n", in);
    return 1;
  }
  object->SetString(0x0002, 0x0010, "1.2.840.10008.1.2.1.99", TypeUI, 0);
  bool saved = codec.SaveDICOMFile(out, Part10Format, object);
  delete object;
  if (saved) return 0;
  std::fprintf(stderr, "cannot write %s\n", out);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make" && argc == 3) return Make(argv[2]);
  if (mode == "send" && argc == 6) return Send(argv[2], argv[3], argv[4], std::atoi(argv[5]));
  if (mode == "echo" && argc == 5) return Echo(argv[2], argv[3], std::atoi(argv[4]));
  if (mode == "pump" && argc == 3) return Pump(std::atol(argv[2]));
  if (mode == "rss" && argc >= 4) return Rss(argv[2], argv + 3);
  if (mode == "deflate" && argc == 4) return Deflate(argv[2], argv[3]);
  std::fputs("usage: bench_tool make DIR | send HOST PORT FILE N | echo HOST PORT N | pump MIB | rss OUT CMD... | "
             "deflate IN OUT\n", stderr);
  return 2;
}
