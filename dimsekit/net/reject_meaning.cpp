/*
 * Turns the three numeric codes of an association rejection into one readable phrase. Each code is
 * looked up by its own helper, which returns null for a value it does not know, and RejectMeaning
 * then puts the bare number in that place. The reason is looked up together with the source,
 * because the same reason number means different things for different sources. No state is kept
 * between calls; the phrase ends up in the caller's buffer.
 */
#include <dimsekit/net/reject_meaning.h>

#include <cstdio>

#include <dimsekit/net/pdu_types.h>

namespace dimsekit {

namespace {

const char* ResultText(uint8_t result) {
  switch (result) {
    case RejectedPermanent:
      return "rejected permanently";
    case RejectedTransient:
      return "rejected for now";
    default:
      return nullptr;
  }
}

const char* SourceText(uint8_t source) {
  switch (source) {
    case RejectSourceServiceUser:
      return "by the called application";
    case RejectSourceServiceProviderACSE:
      return "by its association service";
    case RejectSourceServiceProviderPresentation:
      return "by its network service";
    default:
      return nullptr;
  }
}

// Reasons by source: the service user's, the ACSE provider's, the presentation provider's.
const char* ReasonText(uint8_t source, uint8_t reason) {
  // Reason 1 is "no reason given" from sources 1 and 2 but "temporary congestion" from source 3.
  // With an unknown source no reason can be named, so the result is null whatever the number.
  switch (source) {
    case RejectSourceServiceUser:
      switch (reason) {
        case RejectNoReasonGiven:
          return "no reason given";
        case RejectApplicationContextNotSupported:
          return "application context name not supported";
        case RejectCallingAETitleNotRecognized:
          return "calling AE title not recognized";
        case RejectCalledAETitleNotRecognized:
          return "called AE title not recognized";
      }
      return nullptr;
    case RejectSourceServiceProviderACSE:
      switch (reason) {
        case RejectACSENoReasonGiven:
          return "no reason given";
        case RejectProtocolVersionNotSupported:
          return "protocol version not supported";
      }
      return nullptr;
    case RejectSourceServiceProviderPresentation:
      switch (reason) {
        case RejectTemporaryCongestion:
          return "temporary congestion";
        case RejectLocalLimitExceeded:
          return "local limit exceeded";
      }
      return nullptr;
  }
  return nullptr;
}

}  // namespace

const char* RejectMeaning(uint8_t result, uint8_t source, uint8_t reason, char* text, unsigned capacity) {
  // These live until the final snprintf because the text pointers may point into them. The longest
  // content, "rejected (result 255)", takes 21 characters and a terminator, which fits in 24.
  char resultNumber[24], sourceNumber[24], reasonNumber[24];
  const char* resultText = ResultText(result);
  const char* sourceText = SourceText(source);
  const char* reasonText = ReasonText(source, reason);
  if (!resultText) {
    std::snprintf(resultNumber, sizeof resultNumber, "rejected (result %u)", result);
    resultText = resultNumber;
  }
  if (!sourceText) {
    std::snprintf(sourceNumber, sizeof sourceNumber, "(source %u)", source);
    sourceText = sourceNumber;
  }
  // An unknown source always ends here too: 1, 7, 1 gives "rejected permanently (source 7): reason
  // 1".
  if (!reasonText) {
    std::snprintf(reasonNumber, sizeof reasonNumber, "reason %u", reason);
    reasonText = reasonNumber;
  }
  // A phrase longer than capacity - 1 characters is cut there, still terminated.
  std::snprintf(text, capacity, "%s %s: %s", resultText, sourceText, reasonText);
  return text;
}

}  // namespace dimsekit
