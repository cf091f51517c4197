// P-DATA receive cost per MB, 1 MB to 256 MB: a data set of one pixel-data
// element arrives in P-DATA-TF PDUs of 4096-byte fragments (as this toolkit
// sends them) and PDU_Service::Read gathers and decodes it. The PDU stream
// comes from memory, so the figure is the toolkit's own work without the
// socket. The cost per MB should stay flat across the range.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "tests/support/pdu_bytes.h"
#include <dimsekit/net/pdu_service.h>

using namespace dimsekit;

namespace {

const uint8_t ContextID = 1;

// An association whose PDU stream is a block of memory and whose only
// accepted context is implicit VR little endian.
class MemoryAssociation : public PDU_Service {
 public:
  const Bytes* Stream = nullptr;
  size_t Position = 0;
  int ReadRaw(unsigned char* data, uint32_t max) override {
    if (Position >= Stream->size()) return -1;
    size_t n = Stream->size() - Position;
    if (n > max) n = max;
    std::memcpy(data, Stream->data() + Position, n);
    Position += n;
    return static_cast<int>(n);
  }
  int SendRaw(const unsigned char*, uint32_t count) override { return static_cast<int>(count); }
  int GetTransferSyntaxUID(uint8_t pcid, UID& out) override {
    if (pcid != ContextID) return 0;
    out = UID("1.2.840.10008.1.2");
    return 1;
  }
};

// One element (7FE0,0010) of the given value size in implicit VR, cut into
// PDUs of one 4096-byte PDV each.
Bytes PDataStream(uint32_t valueBytes) {
  Bytes message = {0xE0, 0x7F, 0x10, 0x00, static_cast<uint8_t>(valueBytes), static_cast<uint8_t>(valueBytes >> 8),
                   static_cast<uint8_t>(valueBytes >> 16), static_cast<uint8_t>(valueBytes >> 24)};
  message.resize(8 + static_cast<size_t>(valueBytes), 0x5A);
  Bytes stream;
  stream.reserve(message.size() + message.size() / 4096 * 12 + 64);
  for (size_t offset = 0; offset < message.size(); offset += 4096) {
    size_t n = message.size() - offset < 4096 ? message.size() - offset : 4096;
    bool last = offset + n == message.size();
    stream += PDataBytes(ContextID, last ? 0x02 : 0x00, Bytes(message.begin() + offset, message.begin() + offset + n));
  }
  return stream;
}

void PDataReceive(benchmark::State& state) {
  const uint32_t megabytes = static_cast<uint32_t>(state.range(0));
  const Bytes stream = PDataStream(megabytes * 1000000u);
  for (auto _ : state) {
    state.PauseTiming();
    MemoryAssociation association;
    association.Stream = &stream;
    association.Link.Connected = 1;  // Read serves only a connected association
    // As after the command set that announced this data set on its context:
    // Read takes a data set only then.
    association.CommandContextID = ContextID;
    association.DataSetExpected = 1;
    DICOMDataObject* object = new DICOMDataObject;
    state.ResumeTiming();
    if (!association.Read(object)) state.SkipWithError("read failed");
    state.PauseTiming();
    delete object;
    association.Link.Connected = 0;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * megabytes);
}

}  // namespace

BENCHMARK(PDataReceive)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
