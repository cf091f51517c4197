/*
 * Turns the -L and -k options into the identifier of a query and finds the same keys again in a
 * result. AddQueryOptions binds the options to QuerySettings, ReadQueryKeys resolves each key
 * through the dictionary and checks its value, and BuildIdentifier writes the level and the keys
 * into a data object. BuildIdentifier does not repeat the checks, so it needs the keys of a
 * ReadQueryKeys call that returned true.
 */
#include "tool/dimsekit_cli/query_keys.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "tool/dimsekit_cli/element_text.h"
#include "tool/dimsekit_cli/output.h"
#include <dimsekit/dimse/sop_classes.h>
#include <dimsekit/model/common_tags.h>
#include <dimsekit/model/dicom_object.h>
#include <dimsekit/model/rtc.h>
#include <dimsekit/model/type_code.h>
#include <dimsekit/model/vr.h>

namespace dimsekit::tool::cli {

namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool HexDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// "(gggg,eeee)", "gggg,eeee" or "ggggeeee".
bool ReadTag(std::string text, uint16_t& group, uint16_t& element) {
  // (0010,0020) has 11 characters; the 9 between the brackets are then read like the bare form.
  if (text.size() == 11 && text.front() == '(' && text.back() == ')') text = text.substr(1, 9);
  std::string g, e;
  if (text.size() == 9 && text[4] == ',') {
    g = text.substr(0, 4);
    e = text.substr(5, 4);
  } else if (text.size() == 8) {
    g = text.substr(0, 4);
    e = text.substr(4, 4);
  } else {
    return false;
  }
  // A keyword of eight letters such as Modality gets this far as well; it is not hexadecimal, so
  // NameKey goes on to look it up as a keyword.
  if (!HexDigits(g) || !HexDigits(e)) return false;
  group = static_cast<uint16_t>(std::strtoul(g.c_str(), nullptr, 16));
  element = static_cast<uint16_t>(std::strtoul(e.c_str(), nullptr, 16));
  return true;
}

bool IsBinaryNumber(uint16_t type) { return type == TypeUS || type == TypeSS || type == TypeUL || type == TypeSL; }

// A key named by keyword or tag: its tag, VR and the keyword that heads its
// column. False after saying that name is unknown.
bool NameKey(const std::string& name, uint16_t& group, uint16_t& element, uint16_t& typeCode, std::string& shown) {
  char keyword[256] = {0};
  if (ReadTag(name, group, element)) {
    typeCode = GlobalRTC.GetTypeCode(group, element, keyword);
    // A tag is accepted even when the dictionary has no keyword for it; the tag as typed then
    // heads the column.
    shown = keyword[0] ? keyword : name;
    return true;
  }
  // The entry carries the keyword in; a successful FindKeyword leaves the tag and VR in it, which
  // are read back below.
  RTCElement entry = {0, 0, 0, name.c_str()};
  if (name.empty() || !GlobalRTC.FindKeyword(entry)) {
    Failure("unknown key %s: neither a keyword of the dictionary nor a tag like (0010,0010)", name.c_str());
    return false;
  }
  group = entry.Group;
  element = entry.Element;
  typeCode = entry.TypeCode;
  shown = name;
  return true;
}

// Puts one key with its value into target: texts padded to even length,
// numbers of US, SS, UL and SL as binary, a sequence empty.
void PutKey(DICOMObject& target, uint16_t group, uint16_t element, uint16_t typeCode, const std::string& value) {
  // An empty value passes this branch by and goes in through SetString as an empty element of the
  // same VR, so it is not sent as the number 0.
  if (IsBinaryNumber(typeCode) && !value.empty()) {
    // ReadQueryKeys has checked that the whole value is a number. The casts below keep the low
    // bits, so -1 for an SS key is stored as FFFFH, which is -1 again when read as signed.
    long number = std::strtol(value.c_str(), nullptr, 10);
    if (typeCode == TypeUS || typeCode == TypeSS)
      target.SetUInt16(group, element, static_cast<uint16_t>(number), typeCode);
    else
      target.SetUInt32(group, element, static_cast<uint32_t>(number), typeCode);
    return;
  }
  if (typeCode == TypeSQ) {
    VR* sequence = new VR(group, element, 0, 0);
    sequence->TypeCode = TypeSQ;
    target.Push(sequence);
    return;
  }
  // The last argument sets UIDs apart from other texts: DICOM pads a UID with a null byte and
  // other text with a space.
  target.SetString(group, element, value.c_str(), typeCode, typeCode != TypeUI);
}

}  // namespace

void AddQueryOptions(CLI::App* command, QuerySettings& settings, bool levelOptional) {
  command->add_option("-L,--level", settings.Level, "query/retrieve level: PATIENT, STUDY, SERIES or IMAGE")
      ->required(!levelOptional)
      ->transform(CLI::IsMember({"PATIENT", "STUDY", "SERIES", "IMAGE"}, CLI::ignore_case));
  command->add_option("-k,--key", settings.Keys, "KEY[=VALUE]: a key by keyword or tag; without a value it is returned");
  auto* patient = command->add_flag("-P,--patient-root", settings.PatientRoot, "the Patient Root model");
  // Bound to no variable, since Study Root is simply PatientRoot left false; the flag only makes
  // -S and -P together an error.
  command->add_flag("-S,--study-root", "the Study Root model (the default)")->excludes(patient);
}

bool ReadQueryKeys(const QuerySettings& settings, std::vector<QueryKey>& keys) {
  // On a false return, keys holds those read before the faulty one, so the caller must not use
  // them.
  keys.clear();
  if (Upper(settings.Level) == "PATIENT" && !settings.PatientRoot) {
    Failure("-L PATIENT is a level of the Patient Root model only: add -P");
    return false;
  }
  for (const std::string& text : settings.Keys) {
    QueryKey key;
    size_t equals = text.find('=');
    // Only the first equals sign splits, so a value may hold more of them. Without one, equals is
    // npos and substr takes the whole text as the name.
    std::string name = text.substr(0, equals);
    if (equals != std::string::npos) {
      key.Value = text.substr(equals + 1);
      key.HasValue = true;
    }
    // The dot is looked for in the name alone, so the dots of a UID value, as in
    // StudyInstanceUID=1.2.3, split nothing.
    size_t dot = name.find('.');
    std::string inner;
    if (dot != std::string::npos) {
      // ScheduledProcedureStepSequence.Modality=CT gives the inner key Modality, the outer name
      // before the dot and the value CT. A second dot would stay in the inner name, so keys nest
      // one level deep only.
      inner = name.substr(dot + 1);
      name = name.substr(0, dot);
    }
    if (!NameKey(name, key.Group, key.Element, key.TypeCode, key.Keyword)) return false;
    if (dot != std::string::npos) {
      if (key.TypeCode != TypeSQ) {
        Failure("key %s is not a sequence: it holds no key %s", name.c_str(), inner.c_str());
        return false;
      }
      std::string innerKeyword;
      if (!NameKey(inner, key.ItemGroup, key.ItemElement, key.ItemTypeCode, innerKeyword)) return false;
      key.Nested = true;
      key.Keyword += "." + innerKeyword;
      // The messages below are about the inner key, so they name that one.
      name = inner;
      if (key.ItemTypeCode == TypeSQ && !key.Value.empty()) {
        Failure("key %s is a sequence: it takes no value", name.c_str());
        return false;
      }
      if (IsBinaryNumber(key.ItemTypeCode) && !key.Value.empty()) {
        char* end = nullptr;
        std::strtol(key.Value.c_str(), &end, 10);
        // strtol stops at the first character that is not part of the number: 12 leaves end at the
        // terminating null, while 1-5 leaves it at the dash and is refused.
        if (!end || *end) {
          Failure("key %s takes a number, not %s", name.c_str(), key.Value.c_str());
          return false;
        }
      }
      keys.push_back(key);
      continue;
    }
    // Compared by tag, so the level is caught whether it was given by keyword or by number. A
    // second level element would compete with the one BuildIdentifier writes.
    if (key.Group == QueryLevelGroup && key.Element == QueryLevelElement) {
      Failure("the level is given by -L, not as a key");
      return false;
    }
    if (key.TypeCode == TypeSQ && !key.Value.empty()) {
      Failure("key %s is a sequence: it takes no value", name.c_str());
      return false;
    }
    if (IsBinaryNumber(key.TypeCode) && !key.Value.empty()) {
      char* end = nullptr;
      std::strtol(key.Value.c_str(), &end, 10);
      if (!end || *end) {
        Failure("key %s takes a number, not %s", name.c_str(), key.Value.c_str());
        return false;
      }
    }
    keys.push_back(key);
  }
  return true;
}

void BuildIdentifier(const QuerySettings& settings, const std::vector<QueryKey>& keys, DICOMDataObject& identifier) {
  // With no level, as for a worklist, the element is left out altogether, not sent empty.
  if (!settings.Level.empty())
    identifier.SetString(QueryLevelGroup, QueryLevelElement, Upper(settings.Level).c_str(), TypeCS, 1);
  auto sequenceHasItemKeys = [&keys](const QueryKey& sequence) {
    for (const QueryKey& key : keys)
      if (key.Nested && key.Group == sequence.Group && key.Element == sequence.Element) return true;
    return false;
  };
  std::vector<uint32_t> built;  // sequences whose item is in already
  for (const QueryKey& key : keys) {
    // The group fills the high 16 bits: (0040,0100) becomes 00400100H, one number to compare for
    // each sequence.
    const uint32_t tag = (static_cast<uint32_t>(key.Group) << 16) | key.Element;
    if (!key.Nested) {
      // A sequence that also has keys of its own is built with them.
      if (key.TypeCode == TypeSQ && sequenceHasItemKeys(key)) continue;
      PutKey(identifier, key.Group, key.Element, key.TypeCode, key.Value);
      continue;
    }
    // The first nested key of a sequence builds the item with all its keys, so the later ones have
    // nothing left to add, even when other keys stand between them on the command line.
    if (std::find(built.begin(), built.end(), tag) != built.end()) continue;
    built.push_back(tag);
    // Every key of this sequence goes into its one item, which is complete
    // before it is pushed (an object counts its length as it grows).
    DICOMDataObject* item = new DICOMDataObject;
    for (const QueryKey& inner : keys)
      if (inner.Nested && inner.Group == key.Group && inner.Element == key.Element)
        PutKey(*item, inner.ItemGroup, inner.ItemElement, inner.ItemTypeCode, inner.Value);
    VR* sequence = new VR(key.Group, key.Element, 0, 0);
    sequence->TypeCode = TypeSQ;
    // The item goes into the identifier directly after its sequence; in this code only that order
    // ties the two together, so no other push may come between them.
    identifier.Push(sequence);
    identifier.Push(item);
  }
}

VR* KeyElement(DICOMDataObject* result, const QueryKey& key) {
  VR* vr = result->GetVR(key.Group, key.Element);
  if (!key.Nested) return vr;
  // An absent sequence and one without items both give null; of several items only the first is
  // looked at. The caller must pass a result that is not null.
  if (!vr || !vr->SequenceItems || !vr->SequenceItems->GetSize()) return nullptr;
  return vr->SequenceItems->Get(0)->GetVR(key.ItemGroup, key.ItemElement);
}

const char* QueryModelUID(const QuerySettings& settings) {
  return settings.PatientRoot ? PatientRootQueryUID : StudyRootQueryUID;
}

const char* RetrieveModelUID(const QuerySettings& settings) {
  return settings.PatientRoot ? PatientRootRetrieveUID : StudyRootRetrieveUID;
}

}  // namespace dimsekit::tool::cli
