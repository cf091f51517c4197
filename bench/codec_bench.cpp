// Decode and encode cost per element, implicit VR little endian, from 10^3
// to 10^5 elements in three shapes: all in one group, ten per group over many
// groups, and ten per item over the items of one sequence. The cost per
// element should stay flat across the range.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "tests/support/capture_buffer.h"
#include "tests/support/linkless_codec.h"
#include <dimsekit/coding/codec_service.h>
#include <dimsekit/model/type_code.h>

using namespace dimsekit;

namespace {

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

Bytes Encoded(Shape shape, uint32_t count) {
  LinklessCodec codec;
  CaptureBuffer out;
  DICOMDataObject* object = Build(shape, count);
  codec.ImplicitLittleEndian_Encode(object, out);
  delete object;
  return out.Take();
}

void Decode(benchmark::State& state, Shape shape) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  Bytes bytes = Encoded(shape, count);
  LinklessCodec codec;
  for (auto _ : state) {
    MemoryBuffer source(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, LittleEndian);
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
  // The codec is its own link, and that link discards what it is sent.
  LinklessCodec sink;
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
