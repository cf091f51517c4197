// Decode and encode cost per element, implicit VR little endian, from 10^3
// to 10^5 elements in three shapes: all in one group, ten per group over many
// groups, and ten per item over the items of one sequence. The cost per
// element should stay flat across the range.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include <dimsekit/coding/codec_service.h>
#include <dimsekit/model/type_code.h>

using namespace dimsekit;

namespace {

// A codec service whose link keeps what is flushed into it (or nothing).
class Sink : public CodecService {
 public:
  std::string* Kept = nullptr;
  int ReadRaw(unsigned char*, uint32_t) override { return -1; }
  int SendRaw(const unsigned char* data, uint32_t count) override {
    if (Kept) Kept->append(reinterpret_cast<const char*>(data), count);
    return 1;
  }
};

enum Shape { OneGroup, ManyGroups, ManyItems };
const uint32_t PerGroup = 10;

VR* Value(uint16_t group, uint16_t element) {
  VR* vr = new VR(group, element, 4, 1);
  std::memcpy(vr->Data, "ABCD", 4);
  vr->TypeCode = TypeLO;
  return vr;
}

DICOMDataObject* Build(Shape shape, uint32_t count) {
  DICOMDataObject* object = new DICOMDataObject;
  switch (shape) {
    case OneGroup:
      // Element numbers repeat past 65534; equal tags are all kept.
      for (uint32_t i = 0; i < count; ++i) object->Push(Value(0x0009, static_cast<uint16_t>(0x1000 + i % 0xE000)));
      break;
    case ManyGroups:
      for (uint32_t i = 0; i < count; ++i)
        object->Push(Value(static_cast<uint16_t>(0x1000 + 2 * (i / PerGroup)), static_cast<uint16_t>(0x10 + i % PerGroup)));
      break;
    case ManyItems: {
      VR* sequence = new VR(0x0008, 0x1115, 0, 0);
      sequence->TypeCode = TypeSQ;
      object->Push(sequence);
      for (uint32_t i = 0; i < count; i += PerGroup) {
        DICOMDataObject* item = new DICOMDataObject;
        for (uint32_t k = 0; k < PerGroup && i + k < count; ++k) item->Push(Value(0x0008, static_cast<uint16_t>(0x1150 + k)));
        object->Push(item);
      }
      break;
    }
  }
  return object;
}

std::string Encoded(Shape shape, uint32_t count) {
  std::string bytes;
  Sink sink;
  sink.Kept = &bytes;
  DICOMDataObject* object = Build(shape, count);
  sink.ImplicitLittleEndian_Encode(object, sink);
  sink.Flush();
  delete object;
  return bytes;
}

void Decode(benchmark::State& state, Shape shape) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  std::string bytes = Encoded(shape, count);
  Sink codec;
  for (auto _ : state) {
    MemoryBuffer source(reinterpret_cast<uint8_t*>(&bytes[0]), static_cast<uint32_t>(bytes.size()), 0, LittleEndian);
    DICOMDataObject* object = new DICOMDataObject;
    if (!codec.ImplicitLittleEndian_Parse(source, object)) state.SkipWithError("decode failed");
    state.PauseTiming();
    delete object;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

void Encode(benchmark::State& state, Shape shape) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  Sink sink;
  for (auto _ : state) {
    state.PauseTiming();
    DICOMDataObject* object = Build(shape, count);
    state.ResumeTiming();
    if (!sink.ImplicitLittleEndian_Encode(object, sink)) state.SkipWithError("encode failed");
    sink.Flush();
    state.PauseTiming();
    delete object;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

void DecodeOneGroup(benchmark::State& s) { Decode(s, OneGroup); }
void DecodeManyGroups(benchmark::State& s) { Decode(s, ManyGroups); }
void DecodeManyItems(benchmark::State& s) { Decode(s, ManyItems); }
void EncodeOneGroup(benchmark::State& s) { Encode(s, OneGroup); }
void EncodeManyGroups(benchmark::State& s) { Encode(s, ManyGroups); }
void EncodeManyItems(benchmark::State& s) { Encode(s, ManyItems); }

// The sizes alone, so that one group's cost per element can be compared
// across two orders of magnitude.
void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {1000, 3000, 10000, 30000, 100000}) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(DecodeOneGroup)->Apply(Sizes);
BENCHMARK(DecodeManyGroups)->Apply(Sizes);
BENCHMARK(DecodeManyItems)->Apply(Sizes);
BENCHMARK(EncodeOneGroup)->Apply(Sizes);
BENCHMARK(EncodeManyGroups)->Apply(Sizes);
BENCHMARK(EncodeManyItems)->Apply(Sizes);

BENCHMARK_MAIN();
