/*
 * Overrides an acceptor's limits from environment variables. Each passes through Number, which
 * writes its result only once the whole text is accepted, so a missing or malformed variable
 * leaves the caller's value in place.
 */
#include "tool/test_settings.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <dimsekit/net/concurrent_acceptor.h>

namespace dimsekit::tool {

namespace {

// The variable's value when it is a whole decimal number from 0 to highest.
bool Number(const char* name, unsigned long long highest, unsigned long long& value) {
  const char* text = std::getenv(name);
  if (!text || !*text) return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so an older error would
  // reject a good number.
  errno = 0;
  unsigned long long number = std::strtoull(text, &end, 10);
  // "30s" fails because end stops at the s; "-1" needs its own test, since strtoull takes the sign
  // and wraps the result.
  if (errno || *end || *text == '-' || number > highest) return false;
  value = number;
  return true;
}

void Seconds(const char* name, int& setting) {
  unsigned long long value;
  if (Number(name, 2000000, value)) setting = static_cast<int>(value);
}

}  // namespace

void ApplyTestSettings(AcceptorSettings& settings) {
  unsigned long long value;
  // Zero is refused only here; the other settings accept it.
  if (Number("DIMSEKIT_ASSOCIATION_LIMIT", 100000, value) && value > 0) settings.Limit = static_cast<int>(value);
  Seconds("DIMSEKIT_GRACE_SECONDS", settings.GraceSeconds);
  Seconds("DIMSEKIT_REQUEST_SECONDS", settings.Limits.RequestSeconds);
  Seconds("DIMSEKIT_RELEASE_SECONDS", settings.Limits.ReleaseSeconds);
  Seconds("DIMSEKIT_IDLE_SECONDS", settings.Limits.IdleSeconds);
  Seconds("DIMSEKIT_PROGRESS_SECONDS", settings.Limits.ProgressSeconds);
  Seconds("DIMSEKIT_SEND_SECONDS", settings.Limits.SendSeconds);
  if (Number("DIMSEKIT_MINIMUM_RATE", UINT32_MAX, value)) settings.Limits.MinimumRate = static_cast<uint32_t>(value);
  if (Number("DIMSEKIT_DATA_SET_LIMIT", UINT32_MAX, value)) settings.Limits.DataSetLimit = static_cast<uint32_t>(value);
}

}  // namespace dimsekit::tool
