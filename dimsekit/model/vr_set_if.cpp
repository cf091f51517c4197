// VR::SetIf: copy a value from a source element of the same tag, or apply a
// directive that the source carries as its value instead:
//   "[[FIX_TMS]]"          (12 bytes with pad)  person name DOE^JOHN^ -> DOE,JOHN
//   "[[RGB_TO_MONO]]"      (16 bytes with pad)  8-bit RGB triples -> their mean
//   "[[RGB_TO_MONO_PLUS]]" (20 bytes)           grey triples kept, coloured ones -> 255
// Every new value goes into a fresh owned buffer, so a borrowed buffer is
// never written and a value never grows inside a buffer too small for it.
#include <cstdlib>
#include <cstring>

#include <dimsekit/model/error_report.h>
#include <dimsekit/model/vr.h>

namespace dimsekit {

namespace {

const uint32_t UndefinedLength = 0xFFFFFFFFu;  // a marker, never a size to copy or allocate

enum SetIfForm { PlainValue, FixNames, ColourToGrey, ColourToWhite, UnknownDirective };

const char FixNamesDirective[] = "[[FIX_TMS]]";            // 11 characters + pad
const char ColourToGreyDirective[] = "[[RGB_TO_MONO]]";    // 15 characters + pad
const char ColourToWhiteDirective[] = "[[RGB_TO_MONO_PLUS]]";  // 20 characters

bool Holds(const VR* vr, uint32_t length, const char* text, size_t compared) {
  return vr->Length == length && std::memcmp(vr->Data, text, compared) == 0;
}

SetIfForm Classify(const VR* source) {
  if (!source->Data || source->Length <= 3) return PlainValue;
  const char* value = static_cast<const char*>(source->Data);
  if (value[0] != '[' || value[1] != '[') return PlainValue;
  if (Holds(source, 12, FixNamesDirective, 11)) return FixNames;
  if (Holds(source, 20, ColourToWhiteDirective, 20)) return ColourToWhite;
  if (Holds(source, 16, ColourToGreyDirective, 15)) return ColourToGrey;
  return UnknownDirective;
}

// Gives vr the owned buffer value of size bytes (null: an empty value),
// releasing the old buffer when vr owned it. Sequence items stay.
void TakeValue(VR* vr, void* value, uint32_t size) {
  if (vr->OwnsValue && vr->Data) std::free(vr->Data);
  vr->Data = value;
  vr->Length = value ? size : 0;
  vr->OwnsValue = value != nullptr;
}

void* AllocateOrReport(VR* vr, uint32_t size) {
  void* buffer = std::malloc(size);
  if (!buffer) {
    ReportError(ErrorMemory, "VR:SetIf out of memory allocating %d bytes\n", static_cast<int>(size));
    TakeValue(vr, nullptr, 0);
  }
  return buffer;
}

// Plain form: vr becomes a copy of source's value; its items are released.
// The copy is made before anything is released, so a source that shares
// vr's buffer is still read intact.
int CopyValue(VR* vr, const VR* source) {
  uint32_t size = (source->Data && source->Length != UndefinedLength) ? source->Length : 0;
  void* copy = nullptr;
  if (size) {
    copy = AllocateOrReport(vr, size);
    if (!copy) {
      vr->Reset();
      return 0;
    }
    std::memcpy(copy, source->Data, size);
  }
  vr->Reset();
  TakeValue(vr, copy, size);
  return 1;
}

// Person name: drop a trailing space or '^' (and a '^' before it), turn the
// remaining component separators into commas, pad to even with a space.
int FixPersonName(VR* vr) {
  if (vr->Length == 0 || vr->Length == UndefinedLength || !vr->Data) return 1;
  uint32_t length = vr->Length;
  char* work = static_cast<char*>(AllocateOrReport(vr, length + 2));
  if (!work) return 0;
  std::memcpy(work, vr->Data, length);
  work[length] = 0;
  if (work[length - 1] == ' ' || work[length - 1] == '^') {
    work[length - 1] = 0;
    if (length > 1 && work[length - 2] == '^') work[length - 2] = 0;
  }
  uint32_t size = static_cast<uint32_t>(std::strlen(work));
  for (uint32_t i = 0; i < size; ++i)
    if (work[i] == '^') work[i] = ',';
  if (size & 1) work[size++] = ' ';
  TakeValue(vr, work, size);  // the work string (Length + 2 bytes) holds the result
  return 1;
}

// One byte per 8-bit RGB triple (a trailing partial triple is dropped),
// padded to even with 0.
int ReduceColour(VR* vr, SetIfForm form) {
  if (vr->Length < 3 || vr->Length == UndefinedLength || !vr->Data) return 1;
  uint32_t pixels = vr->Length / 3;
  uint32_t size = pixels + (pixels & 1);
  uint8_t* grey = static_cast<uint8_t*>(AllocateOrReport(vr, size));
  if (!grey) return 0;
  const uint8_t* rgb = static_cast<const uint8_t*>(vr->Data);
  for (uint32_t i = 0; i < pixels; ++i) {
    uint8_t r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
    if (form == ColourToGrey)
      grey[i] = static_cast<uint8_t>((r + g + b) / 3);
    else
      grey[i] = (r == g && g == b) ? r : 255;
  }
  if (pixels & 1) grey[pixels] = 0;
  TakeValue(vr, grey, size);
  return 1;
}

}  // namespace

int VR::SetIf(VR* source) {
  if (!source || source->Group != Group || source->Element != Element) return 0;
  switch (Classify(source)) {
    case PlainValue:
      if (source == this) return 1;
      return CopyValue(this, source);
    case FixNames: return FixPersonName(this);
    case ColourToGrey: return ReduceColour(this, ColourToGrey);
    case ColourToWhite: return ReduceColour(this, ColourToWhite);
    case UnknownDirective: return 0;
  }
  return 0;
}

}  // namespace dimsekit
