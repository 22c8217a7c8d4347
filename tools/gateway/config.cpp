// Implements the configuration loader on toml++: the parser gives the
// syntax errors with their position; the checks below walk the tables and
// give every other error the line of the key or table it concerns.
#include "config.h"

#include <arpa/inet.h>
#include <toml++/toml.h>

#include <set>
#include <sstream>
#include <stdexcept>

#include "files.h"
#include "log.h"
#include "names.h"

namespace gw {

namespace {

int LineOf(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

// Keeps the trailing slash so that Resolve can simply concatenate: "/etc/gw/a.toml" gives
// "/etc/gw/" and "/a.toml" gives "/". A bare file name gives an empty string, which stands for the
// current directory.
std::string DirOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Expects dir as DirOf returns it, empty or ending in a slash. Absolute paths and empty names come
// back unchanged: with dir "/etc/gw/", "ca.pem" becomes "/etc/gw/ca.pem" while "/tmp/ca.pem" stays
// as it is.
std::string Resolve(const std::string& dir, const std::string& file) {
  if (file.empty() || file[0] == '/' || dir.empty()) return file;
  return dir + file;
}

// Collects findings instead of stopping at the first, so one run can report many. It borrows the
// two vectors, which must outlive it. An entry in errors makes ConfigResult::ok() false; a warning
// does not. The typed getters return a value only when it passed their checks, so a caller that
// assigns on success keeps the default otherwise.
class Checker {
 public:
  Checker(std::vector<ConfigError>* errors, std::vector<ConfigError>* warnings)
      : errors_(errors), warnings_(warnings) {}

  void Error(int line, std::string message) { errors_->push_back({line, std::move(message)}); }
  void Warn(int line, std::string message) { warnings_->push_back({line, std::move(message)}); }

  // Reports the keys of a table that are not among the known ones.
  void KnownKeys(const toml::table& table, const std::string& where,
                 std::initializer_list<const char*> known) {
    // Copied into strings so that the lookup compares text; a set of const char* would compare
    // addresses.
    std::set<std::string> names(known.begin(), known.end());
    for (const auto& [key, node] : table) {
      if (names.count(std::string(key.str())) == 0) {
        // The line is that of the key's value, so a misspelt key is reported where it stands and
        // not at the head of its table.
        Error(LineOf(node), "unknown key \"" + std::string(key.str()) + "\" in " + where);
      }
    }
  }

  // An empty result means the key is absent, has the wrong type or is the empty string. The last
  // two are errors even for an optional key; absence is one only when required is set. Callers can
  // therefore treat nullopt as already reported and must not add an error of their own.
  std::optional<std::string> String(const toml::table& table, const std::string& where,
                                    const char* key, bool required) {
    const toml::node* node = table.get(key);
    if (node == nullptr) {
      // An absent key has no position, so the error takes the line of the table that lacks it.
      if (required) Error(LineOf(table), where + " needs \"" + key + "\"");
      return std::nullopt;
    }
    const auto* value = node->as_string();
    if (value == nullptr) {
      Error(LineOf(*node), where + "." + key + " must be a string");
      return std::nullopt;
    }
    if (value->get().empty()) {
      Error(LineOf(*node), where + "." + key + " must not be empty");
      return std::nullopt;
    }
    return value->get();
  }

  // Both bounds are inclusive. An absent key is no error, as no integer key is mandatory. Callers
  // narrow the result to int or uint16_t without a further test, so the max they pass must fit the
  // target type.
  std::optional<int64_t> Integer(const toml::table& table, const std::string& where,
                                 const char* key, int64_t min, int64_t max) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return std::nullopt;
    const auto* value = node->as_integer();
    if (value == nullptr) {
      Error(LineOf(*node), where + "." + key + " must be an integer");
      return std::nullopt;
    }
    if (value->get() < min || value->get() > max) {
      Error(LineOf(*node), where + "." + key + " must be from " + std::to_string(min) + " to " +
                               std::to_string(max) + ", not " + std::to_string(value->get()));
      return std::nullopt;
    }
    return value->get();
  }

  void Milliseconds(const toml::table& table, const std::string& where, const char* key,
                    int64_t min, int64_t max, std::chrono::milliseconds* out) {
    // The condition tests whether a value is present, not whether it is nonzero, so batch_ms = 0
    // does replace the default of 25. When the key is absent or refused, *out keeps its default.
    if (auto v = Integer(table, where, key, min, max)) *out = std::chrono::milliseconds(*v);
  }

  // A file that the gateway reads at run time must be a readable regular
  // file of a bounded size now.
  bool Readable(const toml::table& table, const std::string& where, const char* key,
                const std::string& path, uint64_t maxBytes) {
    // An empty string from the check means the file passed; otherwise the text is the reason and
    // completes the message after the path.
    const std::string why = CheckReadableFile(path, maxBytes);
    // The key's node is dereferenced without a test, so call this only for a key that the table
    // holds, as the callers do after String has returned a value.
    if (!why.empty()) Error(LineOf(*table.get(key)), where + "." + key + ": " + path + " " + why);
    return why.empty();
  }

  // A string that goes into an MQTT packet as it is.
  void MqttText(const toml::table& table, const std::string& where, const char* key,
                const std::string& value) {
    const std::string why = CheckMqttText(value);
    if (!why.empty()) Error(LineOf(*table.get(key)), where + "." + key + " has " + why);
  }

 private:
  std::vector<ConfigError>* errors_;
  std::vector<ConfigError>* warnings_;
};

// The engine, read ahead of the tables whose names it rules; its errors
// are reported with the rest of [broker].
BrokerEngine PeekEngine(const toml::table& root) {
  // The fallback for a missing [broker] table, a missing engine key or one that is not a string.
  // Nothing is reported here, because CheckBroker reads the same key again and would report it a
  // second time.
  BrokerEngine engine = BrokerEngine::kGeneric;
  if (auto text = root["broker"]["engine"].value<std::string>()) ParseEngine(*text, &engine);
  return engine;
}

// Splits at the last colon, so the host may hold colons itself: "::1:1883" gives host "::1" and
// port 1883. Returns false for a missing host or port, and leaves both outputs untouched in that
// case.
bool ParseHostPort(const std::string& text, std::string* host, uint16_t* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  const std::string digits = text.substr(colon + 1);
  // The limit of five digits keeps std::stoul from throwing on overflow, and the digit test rules
  // out signs and blanks that it would accept. "99999" passes here and fails the range test below.
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long value = std::stoul(digits);
  if (value == 0 || value > 65535) return false;
  *host = text.substr(0, colon);
  *port = static_cast<uint16_t>(value);
  return true;
}

// The engine comes in as a parameter because the rules for id and topic_prefix depend on it, and
// [broker] is checked after this table.
void CheckGateway(Checker& c, const toml::table& t, BrokerEngine engine, GatewayConfig* g) {
  const std::string where = "[gateway]";
  c.KnownKeys(t, where,
              {"id", "topic_prefix", "persistence_dir", "backoff_min_ms", "backoff_max_ms",
               "shutdown_timeout_ms"});
  if (auto id = c.String(t, where, "id", true)) {
    const std::string why = CheckName(*id, engine);
    if (!why.empty())
      c.Error(LineOf(*t.get("id")), "[gateway].id must be one topic level: it is " + why);
    // Stored even when the name was refused: the error already fails the load, and the later
    // checks and defaults that build on the id can still run.
    g->id = *id;
  }
  if (auto prefix = c.String(t, where, "topic_prefix", true)) {
    const std::string why = CheckTopicPrefix(*prefix, engine);
    if (!why.empty())
      c.Error(LineOf(*t.get("topic_prefix")),
              "[gateway].topic_prefix must be topic levels without wildcards, a leading '$' or "
              "empty levels: it has " + why);
    g->topicPrefix = *prefix;
  }
  // The key stays in the list of known keys above so that an older file gets this warning and not
  // an "unknown key" error.
  if (t.contains("persistence_dir"))
    c.Warn(LineOf(*t.get("persistence_dir")),
           "[gateway].persistence_dir is replaced by [spool] dir; it is ignored");
  c.Milliseconds(t, where, "backoff_min_ms", 10, 3600000, &g->backoffMin);
  c.Milliseconds(t, where, "backoff_max_ms", 10, 3600000, &g->backoffMax);
  c.Milliseconds(t, where, "shutdown_timeout_ms", 100, 600000, &g->shutdownTimeout);
  // Compares the values in effect, defaults included: backoff_min_ms = 20000 alone fails against
  // the default maximum of 10000. Either key may be absent, so the error points at the table.
  if (g->backoffMax < g->backoffMin)
    c.Error(LineOf(t), "[gateway].backoff_max_ms must not be below backoff_min_ms");
}

// Whichever form the file uses, the nodes end up in b->servers, and host and port name the first
// of them. Relative file names are resolved against dir, the directory of the configuration file.
void CheckBroker(Checker& c, const toml::table& t, const std::string& dir, BrokerConfig* b) {
  const std::string where = "[broker]";
  c.KnownKeys(t, where,
              {"host", "port", "servers", "mqtt_version", "max_inflight", "client_id", "username",
               "password_file", "ca_file", "keepalive_s", "max_buffered", "reconnect_min_ms",
               "reconnect_max_ms", "persistence", "engine"});
  if (auto e = c.String(t, where, "engine", false)) {
    if (!ParseEngine(*e, &b->engine))
      c.Error(LineOf(*t.get("engine")),
              "[broker].engine must be \"mosquitto\", \"nats\", \"rabbitmq\" or \"generic\", not \"" +
                  *e + "\"");
  }
  // The nodes: host and port (one node), or servers (tried in turn).
  const toml::node* servers = t.get("servers");
  // With both forms present neither is read, so host and servers stay empty; the error fails the
  // load.
  if (servers != nullptr && (t.contains("host") || t.contains("port"))) {
    c.Error(LineOf(*servers), "[broker] has \"servers\" and \"host\"/\"port\"; give one form");
  } else if (servers != nullptr) {
    const toml::array* list = servers->as_array();
    if (list == nullptr || list->empty()) {
      c.Error(LineOf(*servers), "[broker].servers must be a list of \"HOST:PORT\" strings");
    } else {
      for (const toml::node& entry : *list) {
        BrokerNode n;
        const auto* text = entry.as_string();
        if (text == nullptr || !ParseHostPort(text->get(), &n.host, &n.port)) {
          std::string shown = text != nullptr ? "\"" + text->get() + "\"" : "a value that is not a string";
          c.Error(LineOf(entry), "[broker].servers entries must be \"HOST:PORT\" with a port from 1 "
                                 "to 65535, not " + shown);
          // A bad entry is skipped and the loop goes on, so that each bad entry gets its own error
          // and line.
          continue;
        }
        // "[::1]:1883": the brackets only delimit the address.
        if (n.host.size() > 2 && n.host.front() == '[' && n.host.back() == ']')
          n.host = n.host.substr(1, n.host.size() - 2);
        b->servers.push_back(std::move(n));
      }
      // host and port name the first node, for what reads the one-node form.
      if (!b->servers.empty()) {
        b->host = b->servers[0].host;
        b->port = b->servers[0].port;
      }
    }
  } else {
    if (auto host = c.String(t, where, "host", true)) {
      // A colon belongs to an IPv6 address only ("::1"); "mqtt.example:8883"
      // would be looked up as a name and never found.
      in6_addr v6{};
      // inet_pton returns 1 only for a valid address. It does not take brackets, so "[::1]" is
      // refused here although the servers form accepts "[::1]:1883"; the plain "::1" passes.
      if (host->find(':') != std::string::npos && inet_pton(AF_INET6, host->c_str(), &v6) != 1)
        c.Error(LineOf(*t.get("host")), "[broker].host must be a name or an address without the "
                                        "port (give it as port = N), not \"" + *host + "\"");
      b->host = *host;
    }
    if (auto port = c.Integer(t, where, "port", 1, 65535)) b->port = static_cast<uint16_t>(*port);
    // Must follow both host and port. The single node goes into the list as well, with port 1883
    // if the file gives none, so code that walks servers needs no case for the one-node form.
    if (!b->host.empty()) b->servers.push_back({b->host, b->port});
  }
  if (auto v = c.String(t, where, "mqtt_version", false)) {
    if (*v == "5") {
      b->mqttVersion = MqttVersion::k5;
    } else if (*v == "3.1.1") {
      b->mqttVersion = MqttVersion::k311;
    } else {
      c.Error(LineOf(*t.get("mqtt_version")),
              "[broker].mqtt_version must be \"5\" or \"3.1.1\", not \"" + *v + "\"");
    }
  }
  if (auto v = c.Integer(t, where, "max_inflight", 1, 65535)) b->maxInflight = int(*v);
  if (auto id = c.String(t, where, "client_id", false)) {
    // Reports unsuitable text but does not stop the assignment; the error is what keeps the
    // configuration from being accepted.
    c.MqttText(t, where, "client_id", *id);
    b->clientId = *id;
  }
  if (auto user = c.String(t, where, "username", false)) {
    c.MqttText(t, where, "username", *user);
    b->username = *user;
  }
  if (auto file = c.String(t, where, "password_file", false)) {
    b->passwordFile = Resolve(dir, *file);
    // The order matters: the permissions are looked at only once the file is known to be readable,
    // so a missing file yields one error and no warning on top. Access by others is a warning and
    // does not fail the load.
    if (c.Readable(t, where, "password_file", b->passwordFile, kMaxPasswordBytes) &&
        OthersMayAccess(b->passwordFile))
      c.Warn(LineOf(*t.get("password_file")),
             "[broker].password_file: " + b->passwordFile + " can be read by other users");
  }
  if (auto file = c.String(t, where, "ca_file", false)) {
    b->caFile = Resolve(dir, *file);
    c.Readable(t, where, "ca_file", b->caFile, kMaxCaFileBytes);
  }
  if (auto v = c.Integer(t, where, "keepalive_s", 5, 3600)) b->keepAliveSeconds = int(*v);
  // The keys of the MQTT client's own buffer, which the spool replaced.
  if (t.contains("max_buffered"))
    c.Warn(LineOf(*t.get("max_buffered")),
           "[broker].max_buffered is replaced by [spool] max_bytes; it is ignored");
  if (t.contains("persistence"))
    c.Warn(LineOf(*t.get("persistence")),
           "[broker].persistence is replaced by [spool]: events always go through the spool; it "
           "is ignored");
  c.Milliseconds(t, where, "reconnect_min_ms", 100, 3600000, &b->reconnectMin);
  c.Milliseconds(t, where, "reconnect_max_ms", 100, 3600000, &b->reconnectMax);
  // As with the backoff, defaults count: reconnect_max_ms = 200 alone fails against the default
  // minimum of 500.
  if (b->reconnectMax < b->reconnectMin)
    c.Error(LineOf(t), "[broker].reconnect_max_ms must not be below reconnect_min_ms");
}

// The table and its keys are optional; whatever is absent or refused leaves the defaults of
// EventsConfig in place.
void CheckEvents(Checker& c, const toml::table& t, EventsConfig* e) {
  const std::string where = "[events]";
  c.KnownKeys(t, where, {"mode", "absent_after_ms", "batch_ms", "batch_max"});
  if (auto mode = c.String(t, where, "mode", false)) {
    if (*mode == "every-read") {
      e->mode = EventMode::kEveryRead;
    } else if (*mode == "aggregated") {
      e->mode = EventMode::kAggregated;
    } else {
      c.Error(LineOf(*t.get("mode")),
              "[events].mode must be \"every-read\" or \"aggregated\", not \"" + *mode + "\"");
    }
  }
  c.Milliseconds(t, where, "absent_after_ms", 50, 86400000, &e->absentAfter);
  c.Milliseconds(t, where, "batch_ms", 0, 1000, &e->batch);
  if (auto v = c.Integer(t, where, "batch_max", 1, 1000)) e->batchMax = int(*v);
}

// A size in bytes: an integer, or a string of digits with a unit (KiB,
// MiB, GiB; KB, MB, GB; B).
std::optional<uint64_t> ParseBytes(const std::string& text) {
  size_t end = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  // At least one digit is required, so "MiB" alone fails. Fifteen digits at most fit in 64 bits,
  // so std::stoull below cannot throw.
  if (end == 0 || end > 15) return std::nullopt;
  const uint64_t n = std::stoull(text.substr(0, end));
  std::string unit = text.substr(end);
  // One space may stand between number and unit: "2 GiB" works like "2GiB", two spaces fail.
  if (!unit.empty() && unit[0] == ' ') unit.erase(0, 1);
  static const std::pair<const char*, uint64_t> kUnits[] = {
      {"", 1},           {"B", 1},           {"KiB", 1ull << 10}, {"MiB", 1ull << 20},
      {"GiB", 1ull << 30}, {"TiB", 1ull << 40}, {"KB", 1000},       {"MB", 1000000},
      {"GB", 1000000000}, {"TB", 1000000000000}};
  // The match is exact and case-sensitive, so "mib" is refused. "512MiB" gives 512 * 1048576 =
  // 536870912, while "512MB" gives 512000000.
  for (const auto& [name, scale] : kUnits) {
    if (unit != name) continue;
    // A product past 2^64 would wrap to some size in range.
    if (n > UINT64_MAX / scale) return std::nullopt;
    return n * scale;
  }
  return std::nullopt;
}

void CheckSpool(Checker& c, const toml::table& t, const std::string& dir, SpoolConfig* s) {
  const std::string where = "[spool]";
  c.KnownKeys(t, where, {"dir", "max_bytes", "fsync_ms", "on_full"});
  // Without a dir the field stays empty, and ParseConfig fills in a default that is built from the
  // gateway id.
  if (auto d = c.String(t, where, "dir", false)) s->dir = Resolve(dir, *d);
  constexpr uint64_t kMin = 64 * 1024, kMax = uint64_t{1} << 50;
  if (const toml::node* node = t.get("max_bytes")) {
    // Stays empty for zero, a negative integer, a string that does not parse and other types such
    // as a float, so one test below covers them together with the range. Casting a negative
    // integer would have turned it into a huge size.
    std::optional<uint64_t> v;
    if (const auto* i = node->as_integer()) {
      if (i->get() > 0) v = static_cast<uint64_t>(i->get());
    } else if (const auto* str = node->as_string()) {
      v = ParseBytes(str->get());
    }
    if (!v || *v < kMin || *v > kMax) {
      c.Error(LineOf(*node), "[spool].max_bytes must be a size from 64 KiB to 1 PiB: an integer "
                             "of bytes or a string such as \"512MiB\" or \"2GiB\"");
    } else {
      s->maxBytes = *v;
    }
  }
  c.Milliseconds(t, where, "fsync_ms", 0, 60000, &s->fsync);
  if (auto p = c.String(t, where, "on_full", false)) {
    if (*p == "drop-oldest") {
      s->dropNewest = false;
    } else if (*p == "drop-newest") {
      s->dropNewest = true;
    } else {
      c.Error(LineOf(*t.get("on_full")),
              "[spool].on_full must be \"drop-oldest\" or \"drop-newest\", not \"" + *p + "\"");
    }
  }
}

// The length of a reader's longest topic, <prefix>/<name>/status.
size_t LongestReaderTopic(const std::string& prefix, const std::string& name) {
  // One byte for the slash after the prefix and seven for "/status": prefix "uhf" and name "gate1"
  // give 3 + 1 + 5 + 7 = 16, the length of "uhf/gate1/status".
  return prefix.size() + 1 + name.size() + 7;
}

// Fills one reader from its table. Checks that span readers, such as duplicate names, and the
// topic length are left to ParseConfig. index counts from 0, the messages from 1.
void CheckReader(Checker& c, const toml::table& t, size_t index, BrokerEngine engine,
                 ReaderConfig* r) {
  const std::string where = "[[reader]] #" + std::to_string(index + 1);
  // Kept in the configuration because ParseConfig and CheckReloadedReaders report on the reader
  // later, the latter without the TOML tree.
  r->line = LineOf(t);
  c.KnownKeys(t, where, {"name", "tcp", "serial", "air", "power", "antenna"});
  if (auto name = c.String(t, where, "name", true)) {
    std::string why = CheckName(*name, engine);
    if (why.empty() && *name == "gateway") why = "\"gateway\" (the gateway's own topics)";
    if (!why.empty())
      c.Error(LineOf(*t.get("name")),
              where + ".name must be one topic level (no '/', '+' or '#') other than \"gateway\": it is " + why);
    r->name = *name;
  }
  auto tcp = c.String(t, where, "tcp", false);
  auto serial = c.String(t, where, "serial", false);
  if (tcp && serial) {
    // String returns nothing for a key of the wrong type too. The contains tests in the next
    // branch keep such a key from also drawing the "needs" error.
    c.Error(LineOf(t), where + " has both \"tcp\" and \"serial\"; give one");
  } else if (!tcp && !serial && !t.contains("tcp") && !t.contains("serial")) {
    c.Error(LineOf(t), where + " needs \"tcp\" or \"serial\"");
  }
  // On failure tcpHost stays empty, so IsTcp() is false for such a reader; the error keeps the
  // configuration from being accepted.
  if (tcp && !ParseHostPort(*tcp, &r->tcpHost, &r->tcpPort)) {
    c.Error(LineOf(*t.get("tcp")), where + ".tcp must be \"HOST:PORT\" with a port from 1 to "
                                            "65535, not \"" + *tcp + "\"");
  } else if (tcp && r->tcpHost.find(':') != std::string::npos) {
    // The reader's link resolves its host to IPv4 only, so such a reader
    // would only ever back off.
    c.Error(LineOf(*t.get("tcp")), where + ".tcp: \"" + r->tcpHost +
                                       "\" is an IPv6 address; readers are reached over IPv4");
  }
  // tcp wins when both are given, so at most one of the two links is ever set.
  if (serial && !tcp) r->serial = *serial;
  if (auto air = c.String(t, where, "air", false)) {
    if (*air == "iso") {
      r->air = Air::kIso;
    } else if (*air == "gb") {
      r->air = Air::kGb;
    } else {
      c.Error(LineOf(*t.get("air")), where + ".air must be \"iso\" or \"gb\", not \"" + *air + "\"");
    }
  }
  // Both fields are optionals, so an absent key stays distinct from a set one; power = 0 is a real
  // value and not "unset".
  if (auto v = c.Integer(t, where, "power", 0, 255)) r->power = int(*v);
  if (auto v = c.Integer(t, where, "antenna", 1, 255)) r->antenna = int(*v);
}

}  // namespace

std::string ReaderConfig::Link() const {
  return IsTcp() ? "tcp:" + tcpHost + ":" + std::to_string(tcpPort) : "serial:" + serial;
}

// Leaves out line on purpose: a reader whose table merely moved in the file still counts as the
// same. A new field that affects how a reader runs must be added here, or a reload will not see
// its change.
bool ReaderConfig::SameAs(const ReaderConfig& o) const {
  return name == o.name && tcpHost == o.tcpHost && tcpPort == o.tcpPort && serial == o.serial &&
         air == o.air && power == o.power && antenna == o.antenna;
}

// Runs in a fixed order: syntax, top-level names, a snapshot of the settings, then the tables,
// with defaults built from the gateway id filled in between. Only a syntax error ends it early.
// The result holds a configuration even when there are errors, so callers must look at ok() first.
ConfigResult ParseConfig(const std::string& text, const std::string& path) {
  ConfigResult result;
  Checker c(&result.errors, &result.warnings);
  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    // The parser stops at its first syntax error and leaves no tree to walk, so this is then the
    // one error reported.
    c.Error(static_cast<int>(e.source().begin.line), std::string(e.description()));
    return result;
  }
  const std::string dir = DirOf(path);
  Config& cfg = result.config;
  for (const auto& [key, node] : root) {
    const std::string k(key.str());
    if (k != "gateway" && k != "broker" && k != "events" && k != "spool" && k != "reader")
      c.Error(LineOf(node), "unknown table or key \"" + k + "\"");
  }
  auto table = [&](const char* name, bool required) -> const toml::table* {
    const toml::node* node = root.get(name);
    if (node == nullptr) {
      if (required) c.Error(0, std::string("missing the [") + name + "] table");
      return nullptr;
    }
    if (!node->is_table()) {
      c.Error(LineOf(*node), std::string("\"") + name + "\" must be a table: [" + name + "]");
      return nullptr;
    }
    return node->as_table();
  };
  for (const auto& [table, node] : root) {
    // Skips the array of [[reader]] tables, which readers compares by ReaderConfig::SameAs, and
    // stray top-level values.
    if (!node.is_table()) continue;
    for (const auto& [key, value] : *node.as_table()) {
      std::ostringstream text;
      // visit hands over the value in its concrete type, which toml++ can print: port = 1883 under
      // [broker] becomes settings["[broker].port"] = "1883". Defaults are not in the map, only
      // what the file spells out.
      value.visit([&](const auto& v) { text << v; });
      cfg.settings["[" + std::string(table.str()) + "]." + std::string(key.str())] = text.str();
    }
  }
  // Must come before the checks of gateway and readers, which judge names by the engine's rules.
  const BrokerEngine engine = PeekEngine(root);
  if (const auto* t = table("gateway", true)) CheckGateway(c, *t, engine, &cfg.gateway);
  if (const auto* t = table("broker", true)) {
    CheckBroker(c, *t, dir, &cfg.broker);
    if (cfg.broker.mqttVersion == MqttVersion::k311) {
      // The default is version 5, so reaching this means that the file holds a valid mqtt_version
      // key and the get above cannot return null.
      result.warnings.push_back(
          {LineOf(*t->get("mqtt_version")),
           "mqtt_version 3.1.1: a refused connect and a refused message come without the "
           "broker's reason; the broker cannot lower max_inflight; the session lasts as long "
           "as the broker keeps sessions; some engines accept $share subscriptions under 3.1.1 "
           "and deliver nothing to them"});
    }
  }
  if (const auto* t = table("events", false)) CheckEvents(c, *t, &cfg.events);
  // Has to wait until both tables are read. With id "dock-1" the client id becomes
  // "uhf-gateway-dock-1". If the id is missing, an error already stands and no default is built.
  if (cfg.broker.clientId.empty() && !cfg.gateway.id.empty())
    cfg.broker.clientId = "uhf-gateway-" + cfg.gateway.id;
  if (const auto* t = table("spool", false)) CheckSpool(c, *t, dir, &cfg.spool);
  // Outside the [spool] check, so the default also applies when that table is absent. For a file
  // in "/etc/gw/" and id "dock-1" it is "/etc/gw/uhf-gateway-dock-1.spool".
  if (cfg.spool.dir.empty() && !cfg.gateway.id.empty())
    cfg.spool.dir = Resolve(dir, "uhf-gateway-" + cfg.gateway.id + ".spool");

  const toml::node* readers = root.get("reader");
  if (readers == nullptr) {
    c.Error(0, "no [[reader]] table: the gateway needs at least one reader");
  } else if (!readers->is_array_of_tables()) {
    // Covers reader = [] too, as toml++ does not count an empty array as an array of tables.
    c.Error(LineOf(*readers), "\"reader\" must be an array of tables: [[reader]]");
  } else {
    if (readers->as_array()->size() > kMaxReaders)
      c.Error(LineOf(*readers), std::to_string(readers->as_array()->size()) +
                                    " readers, more than the " + std::to_string(kMaxReaders) +
                                    " one gateway runs (a thread each): split them over gateways");
    std::set<std::string> names;
    auto where = [](size_t i) { return "[[reader]] #" + std::to_string(i + 1); };
    const toml::array& list = *readers->as_array();
    for (size_t i = 0; i < list.size(); ++i) {
      ReaderConfig r;
      // The dereference relies on the is_array_of_tables test above, which guarantees that each
      // element is a table.
      CheckReader(c, *list[i].as_table(), i, engine, &r);
      // insert reports false when the name is already there, so the error lands on the later
      // reader. Readers without a name are left out; otherwise two of them would count as
      // duplicates of each other.
      if (!r.name.empty() && !names.insert(r.name).second)
        c.Error(r.line, "reader name \"" + r.name + "\" is used twice");
      const size_t topic = LongestReaderTopic(cfg.gateway.topicPrefix, r.name);
      if (!r.name.empty() && r.name.size() <= kMaxNameBytes && topic > MaxTopicBytes(engine))
        c.Error(r.line, where(i) + ": its topics would be " + std::to_string(topic) +
                            " bytes, more than the " + std::to_string(MaxTopicBytes(engine)) +
                            " that " + EngineName(engine) + " takes");
      // Added even with errors, so that positions in cfg.readers match the file and the "#"
      // numbers in CheckReloadedReaders name the right table.
      cfg.readers.push_back(std::move(r));
    }
  }
  return result;
}

// Repeats the engine-dependent checks of ParseConfig with the running engine and prefix. A name
// that passes under the file's new engine may be refused by the one still in use. An empty result
// means that the readers can be taken over.
std::vector<ConfigError> CheckReloadedReaders(const Config& running, const Config& file) {
  std::vector<ConfigError> errors;
  const BrokerEngine engine = running.broker.engine;
  if (engine == file.broker.engine && running.gateway.topicPrefix == file.gateway.topicPrefix)
    return errors;  // checked as they run
  for (size_t i = 0; i < file.readers.size(); ++i) {
    const ReaderConfig& r = file.readers[i];
    const std::string where = "[[reader]] #" + std::to_string(i + 1);
    const std::string why = CheckName(r.name, engine);
    if (!why.empty()) {
      errors.push_back({r.line, where + ".name \"" + r.name +
                                    "\" cannot be a topic level on the running " +
                                    EngineName(engine) +
                                    " (the engine changes at a restart only): it is " + why});
      // One error per reader is enough: a name that is refused outright needs no check of its
      // topic length.
      continue;
    }
    const size_t topic = LongestReaderTopic(running.gateway.topicPrefix, r.name);
    if (topic > MaxTopicBytes(engine))
      errors.push_back({r.line, where + ": its topics under the running prefix would be " +
                                    std::to_string(topic) + " bytes, more than the " +
                                    std::to_string(MaxTopicBytes(engine)) + " that " +
                                    EngineName(engine) + " takes"});
  }
  return errors;
}

ConfigResult LoadConfig(const std::string& path) {
  std::string text, why;
  if (!ReadBoundedFile(path, kMaxConfigBytes, &text, &why)) {
    ConfigResult result;
    result.errors.push_back({0, "the file " + why});
    return result;
  }
  return ParseConfig(text, path);
}

std::string FormatError(const std::string& path, const ConfigError& error) {
  if (error.line <= 0) return path + ": " + error.message;
  return path + ":" + std::to_string(error.line) + ": " + error.message;
}

std::string ReadPassword(const std::string& path) {
  std::string text, why;
  // Reads with the same size limit as the check in CheckBroker, but must test again because the
  // file may have changed since then. The messages carry the path and the reason, not the text.
  if (!ReadBoundedFile(path, kMaxPasswordBytes, &text, &why))
    throw std::runtime_error("the password file " + path + " " + why);
  if (OthersMayAccess(path))
    Log(Level::kWarn, "config") << "the password file " << path << " can be read by other users";
  const std::string line = PasswordFromText(std::move(text));
  // Tests what PasswordFromText returns and not the raw text, so a file that has bytes in it can
  // still be refused as empty.
  if (line.empty()) throw std::runtime_error("the password file " + path + " is empty");
  return line;
}

}  // namespace gw
