// The rules for the names that become MQTT topic levels: the gateway id,
// the reader names and the levels of the topic prefix.  A name that the
// broker cannot carry would make it close the gateway's connection for a
// malformed packet, and with it every reader's events, so the names are
// checked when the configuration is loaded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "config.h"

namespace gw {

// Bounds, in bytes of UTF-8.
inline constexpr size_t kMaxNameBytes = 128;     // a reader's name, the gateway id
inline constexpr size_t kMaxPrefixBytes = 1024;  // the whole topic_prefix

// The longest topic the engine takes: MQTT's 65,535 bytes; 255 on
// RabbitMQ, whose topics become AMQP routing keys (short strings).
size_t MaxTopicBytes(BrokerEngine engine);

// "mosquitto", "nats", "rabbitmq", "generic".
const char* EngineName(BrokerEngine engine);
bool ParseEngine(std::string_view text, BrokerEngine* engine);

// Each returns an empty string when the text is acceptable, or else why
// not, naming the first offending character as U+XXXX (or the byte).
//
// MQTT text: well-formed UTF-8 without U+0000, the control characters
// (U+0001 to U+001F, U+007F to U+009F) and the noncharacters (U+FDD0 to
// U+FDEF, and U+xxFFFE and U+xxFFFF of every plane).
std::string CheckMqttText(std::string_view text);
// One topic level: MQTT text, not empty, without '/', '+' and '#'; on NATS
// also without '.', ' ', '>' and '*'.
std::string CheckTopicLevel(std::string_view level, BrokerEngine engine);
// A name (reader, gateway id): a topic level of at most kMaxNameBytes.
std::string CheckName(std::string_view name, BrokerEngine engine);
// The prefix: topic levels joined by '/', at most kMaxPrefixBytes, not
// starting with '$' (the broker's own topics).
std::string CheckTopicPrefix(std::string_view prefix, BrokerEngine engine);

}  // namespace gw
