// The gateway's configuration: one TOML file, read with toml++.  Loading
// checks every table and key and collects every error with the line it is
// on, so that `uhf-gateway --check` names them all at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gw {

enum class Air { kIso, kGb };
enum class EventMode { kEveryRead, kAggregated };

struct ReaderConfig {
  std::string name;
  // Exactly one of the two links.
  std::string tcpHost;
  uint16_t tcpPort = 0;
  std::string serial;  // a device path or "COMn"
  Air air = Air::kIso;
  std::optional<int> power;    // as the reader's power setter takes it
  std::optional<int> antenna;  // antenna number
  int line = 0;                // where the [[reader]] table starts

  bool IsTcp() const { return !tcpHost.empty(); }
  // "tcp:HOST:PORT" or "serial:PATH": what the status and the logs show.
  std::string Link() const;
  // Two configurations of the same reader: nothing to restart on reload.
  bool SameAs(const ReaderConfig& other) const;
};

// Readers one gateway runs at most: each has a thread of its own.  A site
// with more runs more gateways.
inline constexpr size_t kMaxReaders = 2000;

struct BrokerNode {
  std::string host;
  uint16_t port = 1883;
};

enum class MqttVersion { k5, k311 };
// Which broker engine carries the topics: it sets the rules for names.
enum class BrokerEngine { kGeneric, kMosquitto, kNats, kRabbitmq };

struct BrokerConfig {
  // The one-node form; servers, when given, replaces it.
  std::string host;
  uint16_t port = 1883;
  std::vector<BrokerNode> servers;  // tried in turn; at least one after loading
  MqttVersion mqttVersion = MqttVersion::k5;
  BrokerEngine engine = BrokerEngine::kGeneric;
  int maxInflight = 100;  // QoS 1 messages in flight at most (the broker may ask for fewer)
  std::string clientId;      // default: "uhf-gateway-" + gateway id
  std::string username;      // optional
  std::string passwordFile;  // optional; its first line is the password
  std::string caFile;        // optional; set, the link uses TLS and verifies the server
  int keepAliveSeconds = 30;
  std::chrono::milliseconds reconnectMin{500};
  std::chrono::milliseconds reconnectMax{30000};
};

struct GatewayConfig {
  std::string id;
  std::string topicPrefix;
  std::chrono::milliseconds backoffMin{250};
  std::chrono::milliseconds backoffMax{10000};
  std::chrono::milliseconds shutdownTimeout{5000};
};

struct EventsConfig {
  EventMode mode = EventMode::kEveryRead;
  std::chrono::milliseconds absentAfter{3000};
  // The spool writer's tick: the events of a reader taken within this time
  // (at most batchMax) become one record and go out as one message, a JSON
  // array.  0: the writer takes events as they come.
  std::chrono::milliseconds batch{25};
  int batchMax = 200;
};

// [spool]: where events wait for the broker; see spool.h.
struct SpoolConfig {
  std::string dir;  // default: "uhf-gateway-<id>.spool" beside the configuration
  uint64_t maxBytes = uint64_t{1} << 30;
  std::chrono::milliseconds fsync{200};
  bool dropNewest = false;  // on_full: "drop-oldest" (default) or "drop-newest"
};

struct Config {
  GatewayConfig gateway;
  SpoolConfig spool;
  BrokerConfig broker;
  EventsConfig events;
  std::vector<ReaderConfig> readers;
  // "[table].key" -> the key's value as TOML, for every table but
  // [[reader]]: a reload compares them to name what needs a restart.
  std::map<std::string, std::string> settings;
};

struct ConfigError {
  int line = 0;  // 0: the file as a whole
  std::string message;
};

struct ConfigResult {
  Config config;
  std::vector<ConfigError> errors;
  // What the file asks for that works with less than the usual, keys that
  // are accepted but no longer do anything, and what is unsafe (the file is
  // valid); --check prints them, the start logs them.
  std::vector<ConfigError> warnings;
  bool ok() const { return errors.empty(); }
};

// Reads and checks the file (a regular file of at most 1 MiB, see
// files.h).  Relative paths in it (password_file, ca_file, [spool] dir)
// are taken from the file's directory.  The password file is only checked
// for being a readable regular file; its content is never part of a
// message.
ConfigResult LoadConfig(const std::string& path);
// The same from text (path only names the file in messages).
ConfigResult ParseConfig(const std::string& text, const std::string& path);

// The readers of a file read again (SIGHUP) under what the reload keeps
// of the running configuration: its engine and topic prefix, which need a
// restart.  The errors of the names the running broker cannot carry (the
// file was checked under its own engine and prefix), each with its line.
std::vector<ConfigError> CheckReloadedReaders(const Config& running, const Config& file);

// "FILE:LINE: message" (or "FILE: message" for line 0).
std::string FormatError(const std::string& path, const ConfigError& error);

// Reads the first line of the password file, without its line end and a
// leading byte order mark (spaces are kept); warns in the log when others
// may read the file.  Throws std::runtime_error naming only the file on
// failure (not a regular file, more than 4 KiB, empty).
std::string ReadPassword(const std::string& path);

}  // namespace gw
