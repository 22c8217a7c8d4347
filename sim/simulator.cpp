// The simulator's frame codec, server loops, dispatch and scripting.
#include "simulator.h"

#include <algorithm>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "protocol/frame.h"

namespace uhfsim {

using Clock = std::chrono::steady_clock;

// ---- Codec --------------------------------------------------------------

Bytes EncodeResponsePayload(uint16_t code, const Bytes& payload) {
  // A longer payload is cut without an error, which keeps the length in step with the single
  // length byte of the header. A 4-byte payload gives 5 header bytes, 4 payload bytes and 2 CRC
  // bytes, 11 in all.
  const size_t n = payload.size() > uhf::kMaxPayload ? uhf::kMaxPayload : payload.size();
  Bytes f{uhf::kStartByte, uhf::kDirResponse, static_cast<uint8_t>(code >> 8),
          static_cast<uint8_t>(code), static_cast<uint8_t>(n)};
  f.insert(f.end(), payload.begin(), payload.begin() + static_cast<long>(n));
  // The reader's CRC leaves out the last payload byte.
  const uint16_t crc = uhf::CalcCrc16(f.data(), uhf::ResponseCrcSpan(n));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc));
  return f;
}

// The status is the first payload byte, so it counts towards the length and the limit: 3 data
// bytes give a length byte of 4, and data has room for one byte less than kMaxPayload.
Bytes EncodeResponse(uint16_t code, uint8_t status, const Bytes& data) {
  Bytes payload{status};
  payload.insert(payload.end(), data.begin(), data.end());
  return EncodeResponsePayload(code, payload);
}

// Builds the host's side of the protocol with the same layout and the same cut as a response, but
// here the CRC covers every byte before it, the last payload byte included.
Bytes EncodeCommand(uint16_t code, const Bytes& payload) {
  const size_t n = payload.size() > uhf::kMaxPayload ? uhf::kMaxPayload : payload.size();
  Bytes f{uhf::kStartByte, uhf::kDirCommand, static_cast<uint8_t>(code >> 8),
          static_cast<uint8_t>(code), static_cast<uint8_t>(n)};
  f.insert(f.end(), payload.begin(), payload.begin() + static_cast<long>(n));
  const uint16_t crc = uhf::CalcCrc16(f.data(), f.size());
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc));
  return f;
}

Action SendBytes(Bytes bytes) { return Action{Action::Kind::kBytes, std::move(bytes), 0}; }
Action Reply(uint16_t code, uint8_t status, const Bytes& data) {
  return SendBytes(EncodeResponse(code, status, data));
}
// XOR with a non-zero constant changes the low CRC byte whatever its value (0x00 becomes 0x5A).
// Length and content stay intact, so the CRC is the only thing wrong with the frame.
Action ReplyBadCrc(uint16_t code, uint8_t status, const Bytes& data) {
  Bytes f = EncodeResponse(code, status, data);
  f[f.size() - 1] ^= 0x5A;
  return SendBytes(std::move(f));
}
Action Delay(uint32_t ms) { return Action{Action::Kind::kDelay, {}, ms}; }
Action Default() { return Action{Action::Kind::kDefault, {}, 0}; }
Action CloseLink() { return Action{Action::Kind::kClose, {}, 0}; }

// Answers under the code of the command being handled. In a stream tick or a raw receiver cmd is
// an empty placeholder, so code there has to build its frame with an explicit code and use Send.
void Context::Reply(uint8_t status, const Bytes& data) {
  session.Send(EncodeResponse(cmd.code, status, data));
}
void Context::Send(const Bytes& bytes) { session.Send(bytes); }

// ---- Session --------------------------------------------------------------

Session::Session(Simulator& sim, int fd, bool isPty)
    : sim_(sim), fd_(fd), isPty_(isPty), lineFreeAt_(Clock::now()) {}

Session::~Session() = default;

// Models a serial line by the time at which it becomes free. The call waits for earlier bytes to
// clear, then books the time of these: 100 bytes at 10472 bytes per second take about 9.5 ms.
// Taking the later of now and lineFreeAt_ keeps idle time from being saved up for a burst. A rate
// of 0 turns pacing off.
void Session::Pace(size_t bytes) {
  const uint32_t rate = sim_.options().bytesPerSecond;
  if (rate == 0) return;
  const auto now = Clock::now();
  if (lineFreeAt_ > now) std::this_thread::sleep_until(lineFreeAt_);
  lineFreeAt_ = std::max(now, lineFreeAt_) +
                std::chrono::microseconds(static_cast<int64_t>(bytes) * 1000000 / rate);
}

// The normal way out for handlers and scripts. While faults are active the injector takes over
// delivery; calling SendRaw directly would bypass it.
void Session::Send(const Bytes& bytes) {
  if (closed_ || bytes.empty()) return;
  if (sim_.faults_.Active()) {
    sim_.faults_.Deliver(*this, bytes);
    return;
  }
  SendRaw(bytes);
}

// Drops both what is already buffered here and what the kernel still holds. The loop ends when a
// read finds nothing, which needs non-blocking reads: MSG_DONTWAIT gives that for TCP, and OpenPty
// sets it on the master.
void Session::DiscardInput() {
  input_.clear();
  uint8_t buf[512];
  for (;;) {
    ssize_t n = isPty_ ? ::read(fd_, buf, sizeof buf) : ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) break;
  }
}

// Returns once all bytes are written, the link fails or the simulator stops. The caller gets no
// result, so a partial write shows only in closed_, and only for TCP.
void Session::SendRaw(const Bytes& bytes) {
  if (closed_ || bytes.empty()) return;
  Pace(bytes.size());
  if (sim_.options().trace) {
    std::fprintf(stderr, "sim >");
    for (uint8_t b : bytes) std::fprintf(stderr, " %02X", b);
    std::fprintf(stderr, "\n");
  }
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a connection the host has closed into an error return; without
    // it SIGPIPE would end the process.
    ssize_t n = isPty_ ? ::write(fd_, bytes.data() + done, bytes.size() - done)
                       : ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd pfd{fd_, POLLOUT, 0};
      ::poll(&pfd, 1, 50);
      // The poll above waits at most 50 ms, so a host that has stopped reading cannot hold up Stop
      // for long here.
      if (!sim_.running_) return;
    } else {
      // A write error ends a TCP session. A pseudo-terminal session drops the rest of these bytes
      // and lives on, since the host may open the port again.
      closed_ = !isPty_;
      return;
    }
  }
}

// Counterpart of SendRaw that does not wait: it returns how many bytes went out, possibly 0, and
// the caller keeps the rest for a later call.
size_t Session::TrySendRaw(const uint8_t* bytes, size_t count) {
  if (closed_ || count == 0) return 0;
  const uint32_t rate = sim_.options().bytesPerSecond;
  const auto now = Clock::now();
  if (rate != 0) {
    // Paced: nothing until the line is free, then what it carries in 5 ms.
    if (lineFreeAt_ > now) return 0;
    // At 10472 bytes per second a slice is 10472 / 200 = 52 bytes. The lower bound of 1 keeps
    // rates below 200, where the division gives 0, from stalling for good.
    count = std::min<size_t>(count, std::max<size_t>(1, rate / 200));
  }
  const ssize_t n = isPty_ ? ::write(fd_, bytes, count) : ::send(fd_, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0) {
    if (errno != EAGAIN && errno != EINTR && !isPty_) closed_ = true;
    return 0;
  }
  const size_t sent = static_cast<size_t>(n);
  if (rate != 0) {
    lineFreeAt_ = std::max(now, lineFreeAt_) +
                  std::chrono::microseconds(static_cast<int64_t>(sent) * 1000000 / rate);
  }
  if (sim_.options().trace && sent > 0) {
    std::fprintf(stderr, "sim >");
    for (size_t i = 0; i < sent; ++i) std::fprintf(stderr, " %02X", bytes[i]);
    std::fprintf(stderr, "\n");
  }
  return sent;
}

// Replaces a running stream, as a session has just one. The first tick is due at once but runs
// from the loop in Run, so a reply the handler sends goes out before the first report.
void Session::StartStream(std::chrono::microseconds interval, StreamTick tick) {
  streamInterval_ = interval;
  streamTick_ = std::move(tick);
  nextTick_ = Clock::now();
}

void Session::StopStream() { streamTick_ = nullptr; }

void Session::RunAction(const Command& cmd, const Action& action) {
  switch (action.kind) {
    case Action::Kind::kBytes:
      Send(action.bytes);
      break;
    case Action::Kind::kDelay:
      // Dispatch holds the simulator's mutex during this sleep, so commands and ticks of other
      // sessions wait as well.
      std::this_thread::sleep_for(std::chrono::milliseconds(action.ms));
      break;
    case Action::Kind::kDefault: {
      Context ctx{sim_, *this, cmd, sim_.model_};
      bool handled = false;
      auto it = sim_.handlers_.find(cmd.code);
      if (it != sim_.handlers_.end()) {
        // Handlers are asked in the order they were added, and the first to return true ends the
        // search. If all decline, the command is counted as unhandled and the host gets no answer.
        for (auto& h : it->second) {
          if (h(ctx)) {
            handled = true;
            break;
          }
        }
      }
      if (!handled) ++sim_.unhandled_;
      break;
    }
    case Action::Kind::kClose:
      closed_ = true;
      break;
  }
}

// Each command is recorded, scripted or not. A queued script replaces the handlers for exactly one
// command with its code: with two scripts queued, the third command reaches the handlers. An empty
// script swallows the command without an answer, and one that contains Default still runs the
// handlers at that point.
void Session::Dispatch(const Command& cmd) {
  std::lock_guard<std::recursive_mutex> lock(sim_.mu_);
  sim_.received_.push_back(cmd);
  if (sim_.options().trace) {
    std::fprintf(stderr, "sim < code %04X, %zu bytes\n", cmd.code, cmd.payload.size());
  }
  auto it = sim_.scripts_.find(cmd.code);
  if (it != sim_.scripts_.end() && !it->second.empty()) {
    // Taken off the queue before it runs, because an action can reach a handler that changes the
    // queues; the mutex is recursive and would let it.
    Script script = std::move(it->second.front());
    it->second.pop_front();
    for (const Action& a : script) {
      if (closed_) break;
      RunAction(cmd, a);
    }
    return;
  }
  RunAction(cmd, Default());
}

// Works through all that input_ holds and returns when the rest is an incomplete frame, which
// stays buffered until the next read. The raw receiver is looked up on every pass, so when a
// command installs one, the bytes that arrived right behind that command already go to it.
void Session::Consume() {
  while (!input_.empty() && !closed_) {
    if (rawReceiver_) {
      std::lock_guard<std::recursive_mutex> lock(sim_.mu_);
      Command none;
      Context ctx{sim_, *this, none, sim_.model_};
      // A copy, because the receiver may remove or replace rawReceiver_ while it runs, which would
      // destroy the function being executed.
      RawReceiver receiver = rawReceiver_;
      size_t taken = receiver(ctx, input_.data(), input_.size());
      // A receiver that removed itself hands what it left to the frame
      // parser below.
      if (taken == 0 && rawReceiver_) return;
      // The min keeps the erase in range when the receiver itself has shortened input_, for
      // instance through DiscardInput.
      input_.erase(input_.begin(), input_.begin() + static_cast<long>(std::min(taken, input_.size())));
      continue;
    }
    if (input_[0] != uhf::kStartByte) {
      input_.erase(input_.begin());
      continue;
    }
    if (input_.size() < 2) return;
    // Only the start byte is dropped, as the byte after it may itself begin a frame.
    if (input_[1] != uhf::kDirCommand) {
      input_.erase(input_.begin());
      continue;
    }
    if (input_.size() < uhf::kHeaderLen) return;
    const size_t n = input_[uhf::kOffLength];
    const size_t total = uhf::FrameLength(n);
    if (input_.size() < total) return;
    // On a mismatch one byte goes, not the whole supposed frame: the length byte may be false, and
    // a real frame may begin inside the span.
    const uint16_t crc = uhf::CalcCrc16(input_.data(), uhf::CommandCrcSpan(n));
    if (crc != uhf::GetU16(input_.data() + uhf::kOffPayload + n)) {
      input_.erase(input_.begin());  // not a frame: resynchronise
      continue;
    }
    Command cmd;
    cmd.code = uhf::GetU16(input_.data() + uhf::kOffCodeHi);
    cmd.payload.assign(input_.begin() + uhf::kOffPayload,
                       input_.begin() + static_cast<long>(uhf::kOffPayload + n));
    // Removed before the dispatch, because a handler may empty input_ or install a raw receiver,
    // which must not see this frame again.
    input_.erase(input_.begin(), input_.begin() + static_cast<long>(total));
    Dispatch(cmd);
  }
}

// One thread per session runs this loop: read and handle input, then at most one stream tick, then
// the injector's waiting bytes. Input comes first so that a stop command just read takes effect
// before the next report. The loop ends on Stop, on CloseLink or when a TCP host disconnects.
void Session::Run(const std::atomic<bool>& running) {
  uint8_t buf[4096];
  {
    std::lock_guard<std::recursive_mutex> lock(sim_.mu_);
    sim_.faults_.Attach(*this);
  }
  bool queued = false;  // the fault injector has bytes waiting for the link
  while (running && !closed_) {
    int timeoutMs = 20;
    if (streamTick_) {
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick_ - Clock::now());
      // An overdue tick gives a wait of 0. The cap of 20 ms bounds how long a change of running
      // goes unnoticed.
      timeoutMs = wait.count() < 0 ? 0 : static_cast<int>(std::min<int64_t>(wait.count(), 20));
    }
    if (queued && sim_.options().bytesPerSecond != 0) timeoutMs = std::min(timeoutMs, 5);
    pollfd pfd{fd_, static_cast<short>(POLLIN | (queued ? POLLOUT : 0)), 0};
    int r = ::poll(&pfd, 1, timeoutMs);
    if (r > 0 && (pfd.revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) {
        input_.insert(input_.end(), buf, buf + n);
        Consume();
      } else if (!isPty_ && (n == 0 || (errno != EAGAIN && errno != EINTR))) {
        break;  // the host closed the connection
      } else if (isPty_ && n <= 0) {
        // No opener on the slave side at the moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    if (streamTick_ && Clock::now() >= nextTick_) {
      std::lock_guard<std::recursive_mutex> lock(sim_.mu_);
      Command none;
      Context ctx{sim_, *this, none, sim_.model_};
      // Copied for the same reason as the raw receiver: the tick may call StopStream or
      // StartStream. One that starts a new stream must return true, since false clears streamTick_
      // whatever it then holds.
      StreamTick tick = streamTick_;
      if (!tick(ctx)) {
        streamTick_ = nullptr;
      } else {
        // Counting from the planned time keeps the average rate when a tick is late. With a 2 ms
        // interval, a 60 ms hold-up is made good by ticks in quick succession, while one of 500 ms
        // is past the 100 ms limit and the schedule restarts from now.
        nextTick_ += streamInterval_;
        const auto now = Clock::now();
        if (nextTick_ + std::chrono::milliseconds(100) < now) nextTick_ = now;
      }
    }
    {
      std::lock_guard<std::recursive_mutex> lock(sim_.mu_);
      queued = sim_.faults_.Pump(*this, sim_.options().bytesPerSecond);
    }
  }
  // Run on each way out of the loop, so the injector is told before the Session object is
  // destroyed.
  std::lock_guard<std::recursive_mutex> lock(sim_.mu_);
  sim_.faults_.Detach(*this);
}

// ---- Simulator ----------------------------------------------------------

Simulator::Simulator(Options options) : options_(options), faults_(options.faults) {
  // Codes are shared between families (0x02 is both the state word and the
  // ISO inventory stop): the family handlers come first and pass a frame on
  // when it is not theirs; the reader's information handlers come last.
  RegisterReaderConfigHandlers(*this);
  RegisterIsoHandlers(*this);
  RegisterGbHandlers(*this);
  RegisterCpHandlers(*this);
  RegisterTestHandlers(*this);
  RegisterReaderInfoHandlers(*this);
}

Simulator::~Simulator() { Stop(); }

// Appended to the list for its code, so it is asked only when the handlers registered earlier have
// declined.
void Simulator::AddHandler(uint16_t code, Handler handler) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  handlers_[code].push_back(std::move(handler));
}

void Simulator::ScriptNext(uint16_t code, Script script) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  scripts_[code].push_back(std::move(script));
}

// Updates the stored options and the injector together under the mutex, so no frame is dispatched
// between the two.
void Simulator::SetFaults(const FaultOptions& faults) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  options_.faults = faults;
  faults_.Configure(faults);
}

FaultCounts Simulator::Faults() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return faults_.counts();
}

void Simulator::ClearScripts() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  scripts_.clear();
}

// Returns a copy taken under the mutex, so the caller can go through it while sessions add more
// commands.
std::vector<Command> Simulator::Received() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return received_;
}

void Simulator::ClearReceived() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  received_.clear();
}

// Port 0 lets the kernel choose; getsockname then overwrites addr with the bound address, and that
// is the port returned. The socket listens before the thread starts, so a client may connect as
// soon as this returns.
uint16_t Simulator::ListenTcp(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  // Address reuse lets a restarted simulator bind the same port while old connections linger in
  // TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    throw std::runtime_error(std::string("cannot listen: ") + std::strerror(errno));
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::lock_guard<std::mutex> lock(threadsMu_);
  fds_.push_back(fd);
  threads_.emplace_back([this, fd] { ServeTcp(fd); });
  return ntohs(addr.sin_port);
}

void Simulator::ServeTcp(int listenFd) {
  while (running_) {
    pollfd pfd{listenFd, POLLIN, 0};
    // The short timeout is what lets the thread notice running_ going false; a blocking accept
    // would keep Stop waiting in join.
    if (::poll(&pfd, 1, 20) <= 0) continue;
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Without TCP_NODELAY, small frames could be held back and merged, which would blur the timing
    // of replies and stream reports.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++connections_;
    std::lock_guard<std::mutex> lock(threadsMu_);
    // Checked again under the lock. Stop clears running_ before it takes the same lock, so a
    // thread added here is in threads_ before Stop collects them, and none can be added
    // afterwards.
    if (!running_) {
      ::close(fd);
      break;
    }
    ReapFinished();
    fds_.push_back(fd);
    threads_.emplace_back([this, fd] {
      {
        // The inner scope ends the Session while its descriptor is still open.
        Session session(*this, fd, false);
        session.Run(running_);
      }
      std::lock_guard<std::mutex> fdLock(threadsMu_);
      // Removal and close happen under one lock, so Stop never finds a number in fds_ that the
      // kernel may have given to another descriptor.
      for (auto it = fds_.begin(); it != fds_.end(); ++it) {
        if (*it == fd) {
          fds_.erase(it);
          ::close(fd);
          break;
        }
      }
      // Joined by the next accept: a long-running simulator does not keep
      // one thread object per connection it ever served.
      finished_.push_back(std::this_thread::get_id());
    });
  }
}

std::string Simulator::OpenPty() {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    throw std::runtime_error("cannot create a pseudo-terminal");
  }
  char name[128];
  if (::ptsname_r(master, name, sizeof name) != 0) throw std::runtime_error("ptsname failed");
  // The simulator keeps the slave side open itself, so the master never
  // sees a hang-up while the host closes and reopens the port.
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) throw std::runtime_error("cannot open the pseudo-terminal's slave side");
  // Raw mode turns off echo, line buffering and newline translation, which would alter binary
  // frames. The master is made non-blocking so that reads and writes on it report EAGAIN instead
  // of holding up the session thread.
  termios tio{};
  ::tcgetattr(slave, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(slave, TCSANOW, &tio);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL, 0) | O_NONBLOCK);
  std::lock_guard<std::mutex> lock(threadsMu_);
  // Master first and slave directly after it, under one lock: ServePty finds the slave by this
  // position.
  fds_.push_back(master);
  fds_.push_back(slave);
  threads_.emplace_back([this, master] { ServePty(master); });
  return name;
}

void Simulator::ServePty(int masterFd) {
  Session session(*this, masterFd, true);
  session.Run(running_);
  if (!running_) return;  // Stop closes the descriptors
  // The session was ended by CloseLink: closing the master side hangs up
  // the line, as an unplugged adapter does; the host's reads then fail.
  std::lock_guard<std::mutex> lock(threadsMu_);
  for (auto it = fds_.begin(); it != fds_.end(); ++it) {
    if (*it == masterFd) {
      // The slave side the simulator holds was opened right after it.
      auto next = it + 1;
      if (next != fds_.end()) {
        ::close(*next);
        fds_.erase(next);
        it = std::find(fds_.begin(), fds_.end(), masterFd);
      }
      ::close(masterFd);
      fds_.erase(it);
      break;
    }
  }
}

// Call with threadsMu_ held. A thread puts its id in finished_ as its last act under that lock, so
// it needs no further lock and the join cannot deadlock.
void Simulator::ReapFinished() {
  for (const std::thread::id& id : finished_) {
    for (auto it = threads_.begin(); it != threads_.end(); ++it) {
      if (it->get_id() == id) {
        it->join();  // it has left its last lock: this returns at once
        threads_.erase(it);
        break;
      }
    }
  }
  finished_.clear();
}

// May be called again, as the destructor does after an explicit Stop: the lists are then empty. It
// must not be called from a handler or with mu_ held, because it waits for session threads that
// need mu_ to leave Run.
void Simulator::Stop() {
  running_ = false;
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(threadsMu_);
    // The threads are moved out so that the joins run without threadsMu_, which ending sessions
    // take to close their descriptors.
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
  std::lock_guard<std::mutex> lock(threadsMu_);
  // What is left once all threads are gone: listening sockets and pseudo-terminal pairs still
  // open. Closing them earlier would pull descriptors from under running sessions.
  for (int fd : fds_) ::close(fd);
  fds_.clear();
}

}  // namespace uhfsim
