// C-FIND identifiers as the archive's matcher reads them: the input's first
// byte picks the query model (Patient or Study Root) and whether the
// retrieve side collects too; the rest is decoded as an identifier in
// implicit VR little endian and answered by ArchiveQuery over the generated
// studies' index (and ArchiveObjects::Collect). No more results than the
// archive has instances, each result counted.
#include <cstdlib>
#include <cstring>

#include "fuzz/archive_fixture.h"
#include "fuzz/fuzz_support.h"
#include <dimsekit/archive/archive_query.h>
#include <dimsekit/archive/archive_retrieve.h>

using namespace dimsekit;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzz::Start(size);
  fuzz::LoadDictionary();
  ArchiveIndex& index = fuzz::FuzzArchive();
  const uint64_t instances = index.InstanceCount();
  QueryModel model = data[0] & 1 ? StudyRootModel : PatientRootModel;

  auto decode = [&](DICOMDataObject& identifier) {
    fuzz::NegotiatedService service(fuzz::TransferSyntaxOfCode[0]);
    service.AttachDictionary(&GlobalRTC, 0);
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size));
    std::memcpy(copy, data + 1, size - 1);
    MemoryBuffer source(copy, static_cast<uint32_t>(size - 1), 1, LittleEndian);
    service.ParseRawVRIntoDCM(1, source, &identifier);
    service.DetachDictionary();
  };

  {
    DICOMDataObject identifier;
    decode(identifier);
    ArchiveQuery query(index, model);
    Array<DICOMDataObject*> results;
    int collected = query.CollectResults(&identifier, results);
    if (!collected && results.GetSize() != 0) std::abort();
    if (results.GetSize() > instances || (collected && results.GetSize() != query.LastMatches)) std::abort();
    for (uint32_t i = 0; i < results.GetSize(); ++i) delete results.Get(i);
  }
  if (data[0] & 2) {
    DICOMDataObject identifier;
    decode(identifier);
    ArchiveObjects objects(index, model);
    Array<DICOMDataObject*> entries;
    int collected = objects.Collect(&identifier, entries);
    if (entries.GetSize() > instances || (collected && entries.GetSize() != objects.LastCollected)) std::abort();
    for (uint32_t i = 0; i < entries.GetSize(); ++i) delete entries.Get(i);
  }
  return 0;
}
