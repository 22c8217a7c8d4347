// Real parts for the gateway's tests: a mosquitto broker on a free
// loopback port, an MQTT 5 subscriber on Paho, the uhf-gateway binary run
// as a child process, and simulated readers served over loopback TCP.
#pragma once

#include <MQTTAsync.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "free_port.h"

#include "simulator.h"

namespace gwtest {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A directory that is removed with everything in it.
class TempDir {
 public:
  // In the system's temporary directory, or in base.
  explicit TempDir(const std::string& base = "");
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& text) const;

 private:
  std::string path_;
};

// A loopback port that nothing listens on (tests/free_port.h).
using uhftest::FreePort;
// "2026-01-02T03:04:05.678Z" back to a time point.
std::chrono::system_clock::time_point ParseTime(const std::string& text);
std::string ReadFile(const std::string& path);
// Polls pred every 20 ms until it holds or the timeout passes.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout);
// utime + stime of a process, in seconds; 0 when it is not there.
double ProcessCpuSeconds(int pid);

// A child process with its stderr (and stdout) captured in a file.
class Process {
 public:
  Process(std::vector<std::string> argv, std::string logFile);
  ~Process();
  void Signal(int sig);
  // Waits for the exit; the exit code, or -1 on timeout (the process is
  // then left running), or 128 + signal.
  int Wait(std::chrono::milliseconds timeout);
  bool Running();
  std::string Log() const { return ReadFile(logFile_); }
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  int status_ = 0;
  bool exited_ = false;
  std::string logFile_;
};

struct BrokerOptions {
  // When the store is written, beside a clean stop: never (a SIGKILL loses
  // what came since the start), every second (autosave_interval 1), or on
  // every change (autosave_on_changes, interval 1: a SIGKILL loses nothing
  // the broker acknowledged; the store is then kept on /dev/shm, where
  // writing it after every message costs little).
  enum class Save { kOnStop, kEverySecond, kEveryChange };
  BrokerOptions() = default;
  BrokerOptions(bool persistence, Save save) : persistence(persistence), save(save) {}

  // Keeps sessions and messages in a store across restarts.
  bool persistence = true;
  Save save = Save::kEverySecond;
  // max_inflight_messages: what the broker tells an MQTT 5 client as its
  // receive maximum; 0, no limit of the broker's own.
  int maxInflight = 0;
  // max_queued_messages: what it queues for a client; 0, no limit.
  int maxQueued = 0;
  // Further lines of mosquitto.conf (an acl_file, say).
  std::string extraConfig;
};

// mosquitto on 127.0.0.1:port with a persistent store (a subscriber's
// session and its queued messages outlive a restart).
class Broker {
 public:
  // users: name -> password; empty: anonymous clients are allowed.  tls:
  // the listener speaks TLS only, with a certificate for 127.0.0.1 signed
  // by the CA in CaFile(); OtherCaFile() is a CA that signed nothing here.
  explicit Broker(std::map<std::string, std::string> users = {}, bool tls = false,
                  BrokerOptions options = {});
  explicit Broker(BrokerOptions options) : Broker({}, false, options) {}
  // persistent false: no store at all (a restart forgets every session).
  Broker(std::map<std::string, std::string> users, bool tls, bool persistent)
      : Broker(std::move(users), tls, BrokerOptions(persistent, BrokerOptions::Save::kOnStop)) {}
  std::string CaFile() const { return dir_.File("ca.pem"); }
  std::string OtherCaFile() const { return dir_.File("other-ca.pem"); }
  ~Broker();
  void Start();
  void Stop();  // SIGTERM, waits: the store is written on the way out
  void Kill();  // SIGKILL, waits: what was not saved is lost
  uint16_t port() const { return port_; }
  int pid() const { return process_ ? process_->pid() : -1; }
  std::string Log() const;

 private:
  TempDir dir_;
  std::unique_ptr<TempDir> store_;  // kEveryChange: on /dev/shm
  uint16_t port_;
  std::unique_ptr<Process> process_;
};

struct Message {
  std::string topic;
  std::string payload;
  bool retained = false;
  Clock::time_point received;
  std::chrono::system_clock::time_point receivedWall;
  nlohmann::json Json() const { return nlohmann::json::parse(payload); }
};

// What a subscriber received, in order; read while messages still come.
class Inbox {
 public:
  void Add(Message message);
  std::vector<Message> Messages();
  // The messages from the index'th received on.
  std::vector<Message> MessagesFrom(size_t index);
  std::vector<Message> On(const std::string& topic);
  size_t Count();
  // How many different topics messages came on (cheap: no copy, no parse).
  size_t TopicCount();

 private:
  std::mutex mu_;
  std::vector<Message> messages_;
  std::set<std::string> topics_;
};

// An MQTT 5 subscriber on Paho with a persistent session that reconnects
// by itself; it keeps every message it receives, in order.
class Subscriber : public Inbox {
 public:
  Subscriber(uint16_t port, std::string clientId, std::vector<std::string> filters);
  ~Subscriber();
  bool connected() const { return connected_; }

 private:
  static int OnMessage(void* ctx, char* topic, int topicLen, MQTTAsync_message* m);
  static void OnLost(void* ctx, char* cause);
  void Connect();
  void Subscribe();

  MQTTAsync client_ = nullptr;
  std::vector<std::string> filters_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> connecting_{false};
  std::atomic<bool> stopping_{false};
  std::thread reconnector_;
};

// A simulated reader on loopback TCP.
struct SimReader {
  // bytesPerSecond: the simulator's output paced as a serial line carries
  // it (0: as fast as the socket takes it).
  explicit SimReader(uint32_t reportIntervalUs = 5000, uint16_t port = 0,
                     uint32_t bytesPerSecond = 0);
  ~SimReader();
  uint64_t ReportsSent();
  // Ends the report stream as if no tag answered any longer (the reader
  // stays connected and answers commands).
  void Silence();
  std::unique_ptr<uhfsim::Simulator> sim;
  uint16_t port = 0;
};

struct ReaderSpec {
  std::string name;
  uint16_t port;
  std::string air = "iso";
};

// Writes a configuration for the gateway.
std::string GatewayConfig(const std::string& id, uint16_t brokerPort,
                          const std::vector<ReaderSpec>& readers,
                          const std::string& extraBroker = "",
                          const std::string& events = "mode = \"every-read\"",
                          const std::string& extraGateway = "");

// 115200 baud, 8 data bits, 2 stop bits: what a reader's serial line carries.
constexpr uint32_t kLineBytesPerSecond = 115200 / 11;

// Runs uhf-gateway on a configuration file in dir (binary: another build
// of it, an AddressSanitizer one say; empty: this build's).
std::unique_ptr<Process> StartGateway(const TempDir& dir, const std::string& config,
                                      const std::vector<std::string>& extraArgs = {},
                                      const std::string& logName = "gateway.log",
                                      const std::string& binary = "");

// GET http://127.0.0.1:port/metrics; "" when it does not answer.
std::string Scrape(uint16_t port);
// The value of one sample ("name" or "name{labels}") in a metrics text;
// -1 when it is not there.
double Metric(const std::string& text, const std::string& sample);

// Events of one reader, deduplicated by (run, seq), kept up to date from a
// subscriber incrementally (each message parsed once).
class EventLog {
 public:
  explicit EventLog(Inbox& sub) : sub_(sub) {}
  // Parses what came since the last call.
  void Update();
  // Updates until events of exactly n readers have come, or the timeout
  // passed; whether they came.
  bool WaitForReaders(size_t n, std::chrono::milliseconds timeout);
  struct Entry {
    uint64_t seq;
    std::chrono::system_clock::time_point time;
  };
  // reader -> run -> seq -> time (first copy).
  std::map<std::string, std::map<std::string, std::map<uint64_t, std::chrono::system_clock::time_point>>>
      events;
  uint64_t copies = 0;    // events received, duplicates included
  uint64_t messages = 0;  // reads messages
  uint64_t invalid = 0;   // payloads that are not a JSON array of events
  std::string firstInvalid;
  size_t Distinct() const;

 private:
  Inbox& sub_;
  size_t next_ = 0;
};

// The reads events per reader, in arrival order, of one run (empty run:
// all runs).
std::map<std::string, std::vector<nlohmann::json>> ReadsByReader(
    const std::vector<Message>& messages, const std::string& run = "");

// Checks that the events of one reader are, after dropping duplicates of a
// (run, seq), numbered 1..n without a gap and arrived in that order;
// returns n.
uint64_t CheckSequence(const std::string& reader, const std::vector<nlohmann::json>& events);

}  // namespace gwtest
