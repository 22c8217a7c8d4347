// uhfsim::Simulator: a reader module in software.  It serves the reader's
// protocol over loopback TCP and over a pseudo-terminal, decodes command
// frames, and answers them through a registry of command handlers that act
// on a ReaderModel.  Tests script replies per command code to make it
// misbehave on cue.
//
// Threads: each served connection runs on a thread of its own; handlers and
// stream ticks run with the model mutex held, one at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "faults.h"
#include "model.h"

namespace uhfsim {

using Bytes = std::vector<uint8_t>;

// Frame codec (same layout and CRC as the library).
Bytes EncodeResponse(uint16_t code, uint8_t status, const Bytes& data = {});
// A response whose payload (status included) is given whole.
Bytes EncodeResponsePayload(uint16_t code, const Bytes& payload);
Bytes EncodeCommand(uint16_t code, const Bytes& payload);

struct Command {
  uint16_t code = 0;
  Bytes payload;  // request bytes
};

// One step of a scripted answer.
struct Action {
  enum class Kind { kBytes, kDelay, kDefault, kClose };
  Kind kind = Kind::kBytes;
  Bytes bytes;
  uint32_t ms = 0;
};
using Script = std::vector<Action>;

// Builders for scripted steps.
Action SendBytes(Bytes bytes);                         // raw bytes, as given
Action Reply(uint16_t code, uint8_t status, const Bytes& data = {});
Action ReplyBadCrc(uint16_t code, uint8_t status, const Bytes& data = {});
Action Delay(uint32_t ms);
Action Default();    // what the reader would have answered
Action CloseLink();  // drop the connection (a pseudo-terminal is hung up: serve a new one)

class Simulator;
class Session;

// What a handler sees: the command, the model (mutex held) and the session
// that received it.
struct Context {
  Simulator& sim;
  Session& session;
  const Command& cmd;
  ReaderModel& model;

  // Answers with the command's own code.
  void Reply(uint8_t status, const Bytes& data = {});
  void Send(const Bytes& bytes);
};

// A handler returns true when the command was its own (answered or not);
// false passes it to the next handler registered for the code.
using Handler = std::function<bool(Context&)>;

// A stream of frames that the reader sends on its own (inventory reports,
// log blocks).  The tick runs every interval with the model mutex held;
// returning false ends the stream.
using StreamTick = std::function<bool(Context&)>;

// Bytes a handler consumes in place of the frame parser (the firmware
// update's raw blocks).  Returns how many of the given bytes it took; a
// receiver stays installed until it removes itself.
using RawReceiver = std::function<size_t(Context&, const uint8_t*, size_t)>;

// One connected host.
class Session {
 public:
  Session(Simulator& sim, int fd, bool isPty);
  ~Session();
  void Run(const std::atomic<bool>& running);

  // Sends bytes to the host, through the fault injector when it is active.
  void Send(const Bytes& bytes);
  // Sends bytes as given (paced and traced), bypassing the fault injector.
  void SendRaw(const Bytes& bytes);
  // As SendRaw, but only what the link takes at once; returns that count.
  size_t TrySendRaw(const uint8_t* bytes, size_t count);
  // Forgets every byte the host has sent that was not yet dispatched.
  void DiscardInput();
  // Runs the handlers of a command as if the host had sent it (not logged,
  // no scripts); the fault injector reboots the reader this way.
  void Execute(const Command& cmd) { RunAction(cmd, Default()); }
  void StartStream(std::chrono::microseconds interval, StreamTick tick);
  void StopStream();
  bool StreamActive() const { return static_cast<bool>(streamTick_); }
  const StreamTick& Stream() const { return streamTick_; }
  std::chrono::microseconds StreamInterval() const { return streamInterval_; }
  void SetRawReceiver(RawReceiver receiver) { rawReceiver_ = std::move(receiver); }
  void Close() { closed_ = true; }
  bool IsPty() const { return isPty_; }

 private:
  void Dispatch(const Command& cmd);
  void RunAction(const Command& cmd, const Action& action);
  void Consume();
  void Pace(size_t bytes);

  Simulator& sim_;
  int fd_;
  bool isPty_;
  bool closed_ = false;
  Bytes input_;
  StreamTick streamTick_;
  std::chrono::microseconds streamInterval_{0};
  std::chrono::steady_clock::time_point nextTick_;
  RawReceiver rawReceiver_;
  std::chrono::steady_clock::time_point lineFreeAt_;
};

struct Options {
  // Output pacing in bytes per second (0: as fast as the link takes them).
  // 115200 baud 8N2 carries 115200 / 11 = 10472 bytes/s.
  uint32_t bytesPerSecond = 0;
  // Trace every frame to stderr.
  bool trace = false;
  // Faults injected into everything the simulator sends (none by default).
  FaultOptions faults;
};

class Simulator {
 public:
  explicit Simulator(Options options = {});
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Listens on 127.0.0.1:port (0 picks a free port); returns the port.
  uint16_t ListenTcp(uint16_t port = 0);
  // Serves a new pseudo-terminal; returns the path of its slave side.
  std::string OpenPty();
  // Stops every server thread and closes every connection.
  void Stop();

  void AddHandler(uint16_t code, Handler handler);

  // Queues a scripted answer for the next command with this code; it is
  // used once, in place of the handlers.  Several queue up in order.
  void ScriptNext(uint16_t code, Script script);
  void ClearScripts();

  // Every command received so far (in order), and forgetting them.
  std::vector<Command> Received();
  void ClearReceived();
  size_t Unhandled() const { return unhandled_.load(); }
  // Server and connection threads held now (finished connections are
  // joined at the next accept).
  size_t ThreadCount() {
    std::lock_guard<std::mutex> lock(threadsMu_);
    return threads_.size();
  }
  // Number of host connections accepted so far (TCP and pty openers).
  size_t Connections() const { return connections_.load(); }

  // Runs f with the model mutex held.
  template <typename F>
  auto WithModel(F&& f) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return f(model_);
  }

  const Options& options() const { return options_; }

  // Replaces the fault options (rates, seed) while serving; counts restart.
  void SetFaults(const FaultOptions& faults);
  // What the fault injector has done so far.
  FaultCounts Faults();

 private:
  friend class Session;
  void ServeTcp(int listenFd);
  void ServePty(int masterFd);

  Options options_;
  std::recursive_mutex mu_;
  ReaderModel model_;
  FaultInjector faults_;
  std::map<uint16_t, std::vector<Handler>> handlers_;
  std::map<uint16_t, std::deque<Script>> scripts_;
  std::vector<Command> received_;
  std::atomic<size_t> unhandled_{0};
  std::atomic<size_t> connections_{0};
  std::atomic<bool> running_{true};
  std::mutex threadsMu_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> finished_;  // connection threads that have ended
  void ReapFinished();                     // joins them; threadsMu_ held
  std::vector<int> fds_;
};

// Handler sets, one per command family.
void RegisterReaderInfoHandlers(Simulator& sim);
void RegisterReaderConfigHandlers(Simulator& sim);
void RegisterIsoHandlers(Simulator& sim);
void RegisterGbHandlers(Simulator& sim);
void RegisterCpHandlers(Simulator& sim);
void RegisterTestHandlers(Simulator& sim);

}  // namespace uhfsim
