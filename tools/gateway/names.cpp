// Implements the name rules with a strict UTF-8 decoder: overlong forms,
// surrogates and code points past U+10FFFF are malformed, as MQTT says.
#include "names.h"

#include <cstdint>
#include <cstdio>

namespace gw {

namespace {

// Decides whether a text can serve as a topic level, a name or a topic prefix, and words the
// reason when it cannot. The checks are layered: the prefix check splits at slashes and the name
// check adds a length bound, and both hand over to the level check, which first has the text
// decoded and filtered one code point at a time. The first failure ends the check, and nothing is
// kept between calls.
std::string CodePoint(uint32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
  return buf;
}

std::string Byte(size_t at, unsigned char b) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "malformed UTF-8 (byte 0x%02X at offset %zu)", b, at);
  return buf;
}

// Decodes the code point at text[*at], advancing *at; false when the bytes
// there are not well-formed UTF-8.
bool Decode(std::string_view text, size_t* at, uint32_t* cp) {
  // Unsigned, so that bytes from 0x80 up do not compare as negative numbers.
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  const size_t i = *at;
  // Reads without a check: the caller must pass *at below the size, as the loop in CheckMqttText
  // does.
  const unsigned char b0 = s[i];
  size_t len;
  // The smallest code point that needs len bytes; a lower result is an overlong form.
  uint32_t min;
  if (b0 < 0x80) {
    *cp = b0;
    *at = i + 1;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, min = 0x80, *cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, *cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, *cp = b0 & 0x07;
  } else {
    // A continuation byte in the lead position, or 0xF8 and above.
    return false;
  }
  // Must come before the loop, which would otherwise read past a sequence cut off at the end.
  if (i + len > n) return false;
  for (size_t k = 1; k < len; ++k) {
    if ((s[i + k] & 0xC0) != 0x80) return false;
    *cp = (*cp << 6) | (s[i + k] & 0x3F);
  }
  // Bytes C0 AF decode to 0x2F, below the minimum of 0x80; accepted, they would be a slash that
  // the separator search cannot see.
  if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return false;
  *at = i + len;
  return true;
}

bool Refused(uint32_t cp) {
  // The last test looks at the low 16 bits, so it catches both final code points of each plane:
  // 0x1FFFF & 0xFFFE is 0xFFFE.
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0xFDD0 && cp <= 0xFDEF) ||
         (cp & 0xFFFE) == 0xFFFE;
}

}  // namespace

size_t MaxTopicBytes(BrokerEngine engine) {
  return engine == BrokerEngine::kRabbitmq ? 255 : 65535;
}

const char* EngineName(BrokerEngine engine) {
  switch (engine) {
    case BrokerEngine::kMosquitto:
      return "mosquitto";
    case BrokerEngine::kNats:
      return "nats";
    case BrokerEngine::kRabbitmq:
      return "rabbitmq";
    case BrokerEngine::kGeneric:
      break;
  }
  return "generic";
}

bool ParseEngine(std::string_view text, BrokerEngine* engine) {
  // Compares with EngineName, so the spellings live in one place, but a new engine must be added
  // to this list too. Without a match *engine stays untouched.
  for (BrokerEngine e : {BrokerEngine::kGeneric, BrokerEngine::kMosquitto, BrokerEngine::kNats,
                         BrokerEngine::kRabbitmq}) {
    if (text == EngineName(e)) {
      *engine = e;
      return true;
    }
  }
  return false;
}

std::string CheckMqttText(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const size_t start = at;
    uint32_t cp = 0;
    // Names the first byte of the bad sequence, which need not be the faulty one.
    if (!Decode(text, &at, &cp)) return Byte(start, static_cast<unsigned char>(text[start]));
    if (Refused(cp)) {
      const char* kind = cp == 0        ? "the null character"
                         : (cp <= 0x9F) ? "a control character"
                                        : "a noncharacter";
      return std::string(kind) + " (" + CodePoint(cp) + " at offset " + std::to_string(start) + ")";
    }
  }
  return {};
}

std::string CheckTopicLevel(std::string_view level, BrokerEngine engine) {
  if (level.empty()) return "an empty topic level";
  if (std::string why = CheckMqttText(level); !why.empty()) return why;
  constexpr std::string_view kMqtt = "/+#";   // a separator and the wildcards
  constexpr std::string_view kNats = ". >*";  // NATS's token separator and wildcards
  size_t at = level.find_first_of(kMqtt);
  // The NATS set is searched only when the MQTT set found nothing, so "on nats" marks characters
  // that other engines would take: "a.b" gets it, "a/b" does not.
  const bool nats = at == std::string_view::npos && engine == BrokerEngine::kNats;
  if (nats) at = level.find_first_of(kNats);
  if (at != std::string_view::npos) {
    const std::string c = level[at] == ' ' ? "a space" : std::string("'") + level[at] + "'";
    return c + " (not in a topic level" + (nats ? " on nats" : "") + ")";
  }
  return {};
}

std::string CheckName(std::string_view name, BrokerEngine engine) {
  if (name.size() > kMaxNameBytes)
    return std::to_string(name.size()) + " bytes long (at most " + std::to_string(kMaxNameBytes) +
           ")";
  return CheckTopicLevel(name, engine);
}

std::string CheckTopicPrefix(std::string_view prefix, BrokerEngine engine) {
  if (prefix.size() > kMaxPrefixBytes)
    return std::to_string(prefix.size()) + " bytes long (at most " +
           std::to_string(kMaxPrefixBytes) + ")";
  if (!prefix.empty() && prefix[0] == '$') return "starts with '$' (the broker's own topics)";
  // An empty level is refused wherever it stands: "a//b", "a/" and the empty prefix all fail here.
  for (size_t begin = 0;;) {
    const size_t slash = prefix.find('/', begin);
    const std::string_view level = prefix.substr(
        begin, slash == std::string_view::npos ? std::string_view::npos : slash - begin);
    if (std::string why = CheckTopicLevel(level, engine); !why.empty()) return why;
    if (slash == std::string_view::npos) return {};
    begin = slash + 1;
  }
}

}  // namespace gw
