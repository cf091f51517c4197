#include "tool/dimsekit_cli/query_keys.h"

#include <CLI/CLI.hpp>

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
  if (!HexDigits(g) || !HexDigits(e)) return false;
  group = static_cast<uint16_t>(std::strtoul(g.c_str(), nullptr, 16));
  element = static_cast<uint16_t>(std::strtoul(e.c_str(), nullptr, 16));
  return true;
}

bool IsBinaryNumber(uint16_t type) { return type == TypeUS || type == TypeSS || type == TypeUL || type == TypeSL; }

}  // namespace

void AddQueryOptions(CLI::App* command, QuerySettings& settings) {
  command->add_option("-L,--level", settings.Level, "query/retrieve level: PATIENT, STUDY, SERIES or IMAGE")
      ->required()
      ->transform(CLI::IsMember({"PATIENT", "STUDY", "SERIES", "IMAGE"}, CLI::ignore_case));
  command->add_option("-k,--key", settings.Keys, "KEY[=VALUE]: a key by keyword or tag; without a value it is returned");
  auto* patient = command->add_flag("-P,--patient-root", settings.PatientRoot, "the Patient Root model");
  command->add_flag("-S,--study-root", "the Study Root model (the default)")->excludes(patient);
}

bool ReadQueryKeys(const QuerySettings& settings, std::vector<QueryKey>& keys) {
  keys.clear();
  if (Upper(settings.Level) == "PATIENT" && !settings.PatientRoot) {
    Failure("-L PATIENT is a level of the Patient Root model only: add -P");
    return false;
  }
  for (const std::string& text : settings.Keys) {
    QueryKey key;
    size_t equals = text.find('=');
    std::string name = text.substr(0, equals);
    if (equals != std::string::npos) {
      key.Value = text.substr(equals + 1);
      key.HasValue = true;
    }
    char keyword[256] = {0};
    if (ReadTag(name, key.Group, key.Element)) {
      key.TypeCode = GlobalRTC.GetTypeCode(key.Group, key.Element, keyword);
      key.Keyword = keyword[0] ? keyword : name;
    } else {
      RTCElement entry = {0, 0, 0, name.c_str()};
      if (name.empty() || !GlobalRTC.FindKeyword(entry)) {
        Failure("unknown key %s: neither a keyword of the dictionary nor a tag like (0010,0010)", name.c_str());
        return false;
      }
      key.Group = entry.Group;
      key.Element = entry.Element;
      key.TypeCode = entry.TypeCode;
      key.Keyword = name;
    }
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
  identifier.SetString(QueryLevelGroup, QueryLevelElement, Upper(settings.Level).c_str(), TypeCS, 1);
  for (const QueryKey& key : keys) {
    if (IsBinaryNumber(key.TypeCode) && !key.Value.empty()) {
      long number = std::strtol(key.Value.c_str(), nullptr, 10);
      if (key.TypeCode == TypeUS || key.TypeCode == TypeSS)
        identifier.SetUInt16(key.Group, key.Element, static_cast<uint16_t>(number), key.TypeCode);
      else
        identifier.SetUInt32(key.Group, key.Element, static_cast<uint32_t>(number), key.TypeCode);
      continue;
    }
    if (key.TypeCode == TypeSQ) {
      VR* sequence = new VR(key.Group, key.Element, 0, 0);
      sequence->TypeCode = TypeSQ;
      identifier.Push(sequence);
      continue;
    }
    identifier.SetString(key.Group, key.Element, key.Value.c_str(), key.TypeCode, key.TypeCode != TypeUI);
  }
}

const char* QueryModelUID(const QuerySettings& settings) {
  return settings.PatientRoot ? PatientRootQueryUID : StudyRootQueryUID;
}

const char* RetrieveModelUID(const QuerySettings& settings) {
  return settings.PatientRoot ? PatientRootRetrieveUID : StudyRootRetrieveUID;
}

}  // namespace dimsekit::tool::cli
