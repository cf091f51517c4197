// Element lines, object dumps, the file view and the association dumps of
// the dicom program.
//
// An element line is the tag part, then the value part, for example
//   (0010, 0010, 08, PN, PatientName) "DOE^JOHN"
//   (0009, 0010, 02, Type Unknown) (1|1)
// Only a short prefix of a value is shown, and nothing is read outside the
// value's Length: a number is printed only when it lies wholly inside it.
#include <cstdio>
#include <cstring>
#include <memory>

#include "tool/dump.h"
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/little_endian.h>
#include <dimsekit/model/rtc.h>
#include <dimsekit/model/type_code.h>
#include <dimsekit/model/vr.h>
#include <dimsekit/net/pdu_service.h>

namespace dimsekit::tool {

namespace {

const uint32_t TextShown = 64;     // characters of a text value shown
const uint32_t BytesTested = 16;   // bytes of an untyped value tested for text, or shown as bytes
const uint32_t NumbersShown = 11;  // values of an OB, OW, SS, US or SL shown
const uint32_t LongsShown = 3;     // values of a UL, and tags of an AT, shown

const unsigned char* Bytes(const void* data) { return static_cast<const unsigned char*>(data); }

uint16_t Read16(const void* data, uint32_t offset) {
  return static_cast<uint16_t>(ReadLittleEndian(Bytes(data) + offset, 2, 2));
}

uint32_t Read32(const void* data, uint32_t offset) {
  return static_cast<uint32_t>(ReadLittleEndian(Bytes(data) + offset, 4, 4));
}

uint32_t Smaller(uint32_t a, uint32_t b) { return a < b ? a : b; }

// The first min(length, 64) bytes as a terminated text in double quotes; an
// embedded NUL ends the text early.
void PrintText(uint32_t length, const void* data) {
  char text[TextShown + 1];
  uint32_t count = Smaller(length, TextShown);
  std::memcpy(text, data, count);
  text[count] = '\0';
  std::printf("\"%s\"", text);
}

// An untyped value reads as text when its second to sixteenth bytes are
// printable (space to '}') or NUL; the first byte is not tested.
bool LooksLikeText(uint32_t length, const void* data) {
  uint32_t end = Smaller(length, BytesTested);
  for (uint32_t i = 1; i < end; ++i) {
    unsigned char c = Bytes(data)[i];
    if (c != '\0' && (c < ' ' || c > '}')) return false;
  }
  return true;
}

void PrintUntyped(uint32_t length, const void* data) {
  switch (length) {
    case 0:
      return;
    case 2: {
      unsigned value = Read16(data, 0);
      std::printf("(%d|%x)", value, value);
      return;
    }
    case 4: {
      uint32_t value = Read32(data, 0);
      std::printf("[%d|%x]", static_cast<int32_t>(value), value);
      return;
    }
  }
  if (LooksLikeText(length, data)) {
    PrintText(length, data);
    return;
  }
  uint32_t count = Smaller(length, BytesTested);
  for (uint32_t i = 0; i < count; ++i) std::printf("%2.2x(%c)", Bytes(data)[i], Bytes(data)[i]);
}

bool IsTextType(uint16_t typeCode) {
  switch (typeCode) {
    case TypeAE:
    case TypeAS:
    case TypeCS:
    case TypeDA:
    case TypeDS:
    case TypeDT:
    case TypeIS:
    case TypeLO:
    case TypeLT:
    case TypePN:
    case TypeSH:
    case TypeST:
    case TypeTM:
    case TypeUI:
      return true;
    default:
      return false;
  }
}

}  // namespace

int PrintValue(uint32_t length, const void* data, uint16_t typeCode) {
  if (!data) {
    std::fputs("(null)", stdout);
    return 1;
  }
  if (typeCode == 0) {
    PrintUntyped(length, data);
    return 1;
  }
  if (IsTextType(typeCode)) {
    PrintText(length, data);
    return 1;
  }
  switch (typeCode) {
    case TypeAT:
      for (uint32_t i = 0; i < LongsShown && i * 4 + 4 <= length; ++i)
        std::printf("(%4.4x, %4.4x) ", Read16(data, i * 4), Read16(data, i * 4 + 2));
      break;
    case TypeOB:
      for (uint32_t i = 0; i < NumbersShown && i < length; ++i) std::printf("%2.2x ", Bytes(data)[i]);
      break;
    case TypeOW:
      for (uint32_t i = 0; i < NumbersShown && i * 2 + 2 <= length; ++i) std::printf("%4.4x ", Read16(data, i * 2));
      break;
    case TypeSS:
      for (uint32_t i = 0; i < NumbersShown && i * 2 + 2 <= length; ++i)
        std::printf("%d ", static_cast<int16_t>(Read16(data, i * 2)));
      break;
    case TypeUS:
      for (uint32_t i = 0; i < NumbersShown && i * 2 + 2 <= length; ++i)
        std::printf("%d ", static_cast<int>(Read16(data, i * 2)));
      break;
    case TypeSL:
      for (uint32_t i = 0; i < NumbersShown && i * 4 + 4 <= length; ++i)
        std::printf("%ld ", static_cast<long>(static_cast<int32_t>(Read32(data, i * 4))));
      break;
    case TypeUL:
      // Printed as signed, like every 32-bit value of the dumps.
      for (uint32_t i = 0; i < LongsShown && i * 4 + 4 <= length; ++i)
        std::printf("%ld ", static_cast<long>(static_cast<int32_t>(Read32(data, i * 4))));
      break;
    case TypeSQ:
      std::fputs("Sequence Item\n", stdout);
      break;
    default:
      break;
  }
  return 1;
}

void PrintObjectLine(const VR* vr) {
  std::fprintf(stderr, "Object: (%4.4x, %4.4x), %d Length\n", vr->Group, vr->Element, static_cast<int>(vr->Length));
}

int PrintVR(VR* vr) {
  char keyword[256];
  keyword[0] = '\0';
  uint16_t typeCode = GlobalRTC.GetTypeCode(vr->Group, vr->Element, keyword);
  keyword[sizeof keyword - 1] = '\0';
  int length = static_cast<int>(vr->Length);
  if (typeCode)
    std::printf("(%4.4x, %4.4x, %02d, %c%c, %s) ", vr->Group, vr->Element, length, typeCode >> 8, typeCode & 0xFF,
                keyword);
  else
    std::printf("(%4.4x, %4.4x, %02d, Type Unknown) ", vr->Group, vr->Element, length);
  PrintValue(vr->Length, vr->Data, typeCode);
  std::fputs("\n", stdout);
  return 1;
}

int DumpObject(DICOMObject* object, int depth) {
  while (std::unique_ptr<VR> vr{object->Pop()}) {
    for (int i = 0; i < depth; ++i) std::fputs("\t", stdout);
    PrintVR(vr.get());
    if (vr->SequenceItems) {
      for (uint32_t i = 0; i < vr->SequenceItems->GetSize(); ++i) {
        std::fputs("> Start of Sequence\n", stdout);
        DumpObject(vr->SequenceItems->Get(i), depth + 1);
        std::fputs("> End of Sequence\n", stdout);
      }
    }
  }
  return 1;
}

int PrintObject(DICOMObject* object) {
  DICOMObject scratch;
  while (VR* vr = object->Pop()) {
    PrintVR(vr);
    scratch.Push(vr);
  }
  // Pop generated the group lengths afresh; the scratch object dropped them
  // on Push, and the next Pop cycle of object generates them again.
  object->Reset();
  while (VR* vr = scratch.Pop()) object->Push(vr);
  return 1;
}

int ViewFile(const char* path) {
  PDU_Service service;
  // Elements read without a representation get theirs from the dictionary.
  service.AttachDictionary(&GlobalRTC, 0);
  std::unique_ptr<DICOMDataObject> object{service.LoadDICOMFile(path)};
  if (!object) {
    std::fprintf(stderr, "Error loading filename: %s\n", path);
    service.DetachDictionary();
    return 0;
  }
  std::printf("[-------DICOM Object: %s--------]\n", path);
  DumpObject(object.get(), 0);
  object.reset();
  service.DetachDictionary();
  return 1;
}

namespace {

// Titles as held (16 characters, trailing spaces kept) and the application
// context name (at most 64 characters).
void PrintAssociationHeader(const char* calling, const char* called, const UID& context) {
  std::printf("\tCalling Application Title : \"%.16s\"\n", calling);
  std::printf("\tCalled Application Title : \"%.16s\"\n", called);
  std::printf("\tApplication Context : \"%.64s\"\n", context.GetBuffer());
}

void PrintProposedContexts(AAssociateRQ& request, bool withTransferSyntaxes) {
  Array<PresentationContext>& contexts = request.ProposedContextItems;
  std::printf("\tNumber of Proposed Presentation Contexts: %d\n", static_cast<int>(contexts.GetSize()));
  for (uint32_t i = 0; i < contexts.GetSize(); ++i) {
    PresentationContext& context = contexts.Get(i);
    std::printf("\tPresentation Context %d \"%.63s\"\n", static_cast<int>(i), context.AbstractItem.UID.GetBuffer());
    if (!withTransferSyntaxes) continue;
    for (uint32_t t = 0; t < context.TransferItems.GetSize(); ++t)
      std::printf("\t\tTransfer Syntax: \"%.63s\"\n", context.TransferItems.Get(t).UID.GetBuffer());
  }
}

}  // namespace

int DumpAAssociateRQ(AAssociateRQ& request) {
  std::fputs("A-ASSOCIATE-RQ Packet Dump\n\n", stdout);
  PrintAssociationHeader(request.CallingAETitle, request.CalledAETitle, request.ApplicationContext.UID);
  PrintProposedContexts(request, true);
  return 1;
}

int DumpAAssociateRQBrief(AAssociateRQ& request) {
  std::fputs("A-ASSOCIATE-RQ Packet Dump\n", stdout);
  PrintAssociationHeader(request.CallingAETitle, request.CalledAETitle, request.ApplicationContext.UID);
  PrintProposedContexts(request, false);
  return 1;
}

void PrintAAssociateRJ(AAssociateRJ& rejection) {
  std::fprintf(stderr, "AAssociateRJ: %d, %d, %d\n", rejection.Result, rejection.Source, rejection.Reason);
}

int DumpAAssociateAC(AAssociateAC& acceptance) {
  std::fputs("A-ASSOCIATE-AC Packet Dump\n\n", stdout);
  PrintAssociationHeader(acceptance.CallingAETitle, acceptance.CalledAETitle, acceptance.ApplicationContext.UID);
  Array<PresentationContextAccept>& contexts = acceptance.AcceptContextItems;
  std::printf("\tNumber of Accepted Presentation Contexts: %d\n", static_cast<int>(contexts.GetSize()));
  for (uint32_t i = 0; i < contexts.GetSize(); ++i) {
    PresentationContextAccept& context = contexts.Get(i);
    std::printf("\t[%d] Presentation Context ID=%d\n\t\tTransfer Syntax: \"%.63s\"\n", static_cast<int>(i),
                context.PresentationContextID, context.TransferItem.UID.GetBuffer());
  }
  return 1;
}

}  // namespace dimsekit::tool
