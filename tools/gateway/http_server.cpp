// Implements the server around httplib's accept loop: the accepted socket
// goes to the gate (one poll loop for every connection that is still
// sending its headers), and a connection whose headers are complete goes
// to a worker thread, which lets httplib parse and answer that one request
// from the bytes the gate read.  A kept-alive connection then goes back to
// the gate to wait for its next request.
#include "http_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "log.h"

namespace gw {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Conn {
  int fd = -1;
  std::string ip;
  int port = 0;
  std::string buf;  // read from the socket; buf[off..] is not yet taken by a request
  size_t off = 0;
  Clock::time_point deadline;
  size_t served = 0;
  // An answer the client has not taken yet, out[outOff..]: the gate sends
  // it, and the connection's next request waits for it.
  std::string out;
  size_t outOff = 0;
  bool closeAfter = false;               // closed once out is sent
  std::atomic<size_t>* held = nullptr;  // the gate's count of unsent answer bytes
  size_t Pending() const { return buf.size() - off; }
  size_t Unsent() const { return out.size() - outOff; }
  void Sent(size_t n) {
    outOff += n;
    *held -= n;
    if (outOff == out.size()) {
      out.clear();
      outOff = 0;
    }
  }
  ~Conn() {
    if (held != nullptr) *held -= Unsent();
    if (fd >= 0) ::close(fd);
  }
};

bool Poll(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

// Sends a short answer and gives up on the connection (the gate never
// blocks on a client).
void Refuse(const Conn& c, const char* status) {
  const std::string text =
      std::string("HTTP/1.1 ") + status + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  (void)::send(c.fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

std::string Lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// No route here takes a request body: a request that announces one is
// refused before it gets a thread, so that a slow body cannot hold one.
// Every line after the request line is looked at, whatever its line end:
// the parser behind this takes a header line that follows one ended by a
// bare LF, so a search for CR LF and the name would miss it.
bool AnnouncesBody(const std::string& headers) {
  size_t at = headers.find('\n');
  while (at != std::string::npos) {
    const size_t begin = at + 1;
    at = headers.find('\n', begin);
    std::string line = headers.substr(begin, at == std::string::npos ? std::string::npos : at - begin);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = Lower(line.substr(0, colon));
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    if (name == "transfer-encoding") return true;
    if (name != "content-length") continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t\r") + 1);
    if (value.empty() || value.find_first_not_of('0') != std::string::npos) return true;
  }
  return false;
}

// The request's bytes: first what the gate read, then the socket, each
// read bounded by the server's read timeout.
//
// The answer goes into the connection's out, which the gate sends once the
// worker is done, so that a client that reads slowly (or not at all) holds
// a file descriptor and its answer, never a worker.  Two kinds of answer
// are written to the socket by the worker instead, each write bounded by
// the write timeout: a chunked one (a console's event stream, which has no
// end), and one that would take the answers held in the gate past
// heldBytes.
class ConnStream : public httplib::Stream {
 public:
  ConnStream(Conn& c, milliseconds readTimeout, milliseconds writeTimeout, size_t heldBytes)
      : c_(c), readTimeout_(readTimeout), writeTimeout_(writeTimeout), heldBytes_(heldBytes) {}
  bool is_readable() const override {
    return c_.Pending() > 0 || Poll(c_.fd, POLLIN, readTimeout_);
  }
  bool is_writable() const override { return !direct_ || Poll(c_.fd, POLLOUT, writeTimeout_); }
  ssize_t read(char* ptr, size_t size) override {
    if (c_.Pending() > 0) {
      const size_t n = std::min(size, c_.Pending());
      std::memcpy(ptr, c_.buf.data() + c_.off, n);
      c_.off += n;
      return static_cast<ssize_t>(n);
    }
    if (!Poll(c_.fd, POLLIN, readTimeout_)) return -1;
    ssize_t n;
    do {
      n = ::recv(c_.fd, ptr, size, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n;
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!direct_) {
      if (*c_.held + size <= heldBytes_) {
        c_.out.append(ptr, size);
        *c_.held += size;
        // The answer's headers follow any interim answers ("100 Continue",
        // which the parser sends to a request that expects it).
        while (!headed_) {
          const size_t end = c_.out.find("\r\n\r\n", head_);
          if (end == std::string::npos) break;
          if (c_.out.compare(head_, 10, "HTTP/1.1 1") == 0) {
            head_ = end + 4;
            continue;
          }
          headed_ = true;
          direct_ = Lower(c_.out.substr(head_, end - head_)).find("\r\ntransfer-encoding:") !=
                    std::string::npos;
        }
        if (!direct_) return static_cast<ssize_t>(size);
        return Flush() ? static_cast<ssize_t>(size) : -1;
      }
      direct_ = true;
      if (!Flush()) return -1;
    }
    return Send(ptr, size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.ip;
    port = c_.port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ip.clear();
    port = 0;
    if (::getsockname(c_.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
    char text[INET6_ADDRSTRLEN] = "";
    if (addr.ss_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
      inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
      port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
      inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
      port = ntohs(a->sin6_port);
    }
    ip = text;
  }
  socket_t socket() const override { return c_.fd; }

 private:
  ssize_t Send(const char* ptr, size_t size) {
    while (true) {
      if (!Poll(c_.fd, POLLOUT, writeTimeout_)) return -1;
      const ssize_t n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return n;
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    }
  }
  // Sends what is held in out, for an answer that goes on directly.
  bool Flush() {
    while (c_.Unsent() > 0) {
      const ssize_t n = Send(c_.out.data() + c_.outOff, c_.Unsent());
      if (n < 0) return false;
      c_.Sent(static_cast<size_t>(n));
    }
    return true;
  }

  Conn& c_;
  const milliseconds readTimeout_, writeTimeout_;
  const size_t heldBytes_;
  size_t head_ = 0;      // where in out the answer's headers begin
  bool headed_ = false;  // the answer's headers have been looked at
  bool direct_ = false;  // written to the socket, not held
};

// httplib's accept loop runs its tasks here at once: the task hands the
// socket to the gate and returns.
class InlineQueue : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

}  // namespace

class HttpServer::Gate {
 public:
  class Server : public httplib::Server {
   public:
    explicit Server(Gate& gate) : gate_(gate) {
      new_task_queue = [] { return new InlineQueue; };
    }
    bool Serve(Conn& c, bool last, bool* closed) {
      ConnStream strm(c, Ms(read_timeout_sec_, read_timeout_usec_),
                      Ms(write_timeout_sec_, write_timeout_usec_), gate_.limits.heldBytes);
      return process_request(strm, last, *closed, [](httplib::Request&) {});
    }

   private:
    static milliseconds Ms(time_t sec, time_t usec) {
      return milliseconds(sec * 1000 + usec / 1000);
    }
    bool process_and_close_socket(socket_t sock) override {
      gate_.Admit(sock);
      return true;
    }
    Gate& gate_;
  };

  Gate() : server(*this), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (wake_ < 0) throw std::runtime_error("eventfd: " + std::string(std::strerror(errno)));
  }
  ~Gate() {
    Stop();
    ::close(wake_);
  }

  void Start() {
    loop_ = std::thread([this] { Loop(); });
    for (size_t i = 0; i < workers; ++i) pool_.emplace_back([this] { Work(); });
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    Wake();
    readyCv_.notify_all();
    if (loop_.joinable()) loop_.join();
    for (auto& t : pool_) t.join();
    pool_.clear();
    std::lock_guard<std::mutex> lock(mu_);
    incoming_.clear();
    ready_.clear();
  }

  // From the accept loop: a new connection.
  void Admit(int fd) {
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    c->held = &held_;
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      char text[INET6_ADDRSTRLEN] = "";
      if (addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        c->port = ntohs(a->sin_port);
      } else if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        c->port = ntohs(a->sin6_port);
      }
      c->ip = text;
    }
    Enter(std::move(c));
  }

  Server server;
  HttpLimits limits;
  size_t workers = 8;

 private:
  void Wake() {
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  void Enter(std::unique_ptr<Conn> c) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;  // c closes its socket
      incoming_.push_back(std::move(c));
    }
    Wake();
  }

  // Takes a connection into the poll set, making room as the bounds say.
  void Take(std::unique_ptr<Conn> c, Clock::time_point now) {
    if (c->Unsent() > 0) {
      c->deadline = now + limits.sendTimeout;
    } else {
      c->deadline = now + limits.headerTimeout;
      if (HasRequest(c)) return;
    }
    size_t same = 0;
    for (const auto& w : waiting_) same += w->ip == c->ip;
    if (same >= limits.perAddress) {
      auto oldest = std::find_if(waiting_.begin(), waiting_.end(),
                                 [&](const std::unique_ptr<Conn>& w) { return w->ip == c->ip; });
      waiting_.erase(oldest);
    }
    if (waiting_.size() >= limits.waiting) waiting_.erase(waiting_.begin());
    waiting_.push_back(std::move(c));
  }

  // Hands the connection to a worker when its headers are complete (true),
  // or refuses it; false: it must wait for more.
  bool HasRequest(std::unique_ptr<Conn>& c) {
    const size_t end = c->buf.find("\r\n\r\n", c->off);
    if (end == std::string::npos) {
      if (c->Pending() > limits.headerBytes) {
        Refuse(*c, "431 Request Header Fields Too Large");
        c.reset();
        return true;
      }
      return false;
    }
    if (end + 4 - c->off > limits.headerBytes) {
      Refuse(*c, "431 Request Header Fields Too Large");
      c.reset();
      return true;
    }
    if (AnnouncesBody(c->buf.substr(c->off, end + 2 - c->off))) {
      Refuse(*c, "413 Content Too Large");
      c.reset();
      return true;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      ready_.push_back(std::move(c));
    }
    readyCv_.notify_one();
    return true;
  }

  void Loop() {
    std::vector<pollfd> fds;
    while (true) {
      std::vector<std::unique_ptr<Conn>> fresh;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (stopping_) break;
        fresh.swap(incoming_);
      }
      auto now = Clock::now();
      for (auto& c : fresh) Take(std::move(c), now);
      auto wait = std::chrono::milliseconds(1000);
      for (const auto& c : waiting_)
        wait = std::min(
            wait,
            std::max(std::chrono::milliseconds(0),
                     std::chrono::duration_cast<std::chrono::milliseconds>(c->deadline - now) +
                         std::chrono::milliseconds(1)));
      fds.assign(1, pollfd{wake_, POLLIN, 0});
      for (const auto& c : waiting_)
        fds.push_back(pollfd{c->fd, static_cast<short>(c->Unsent() > 0 ? POLLOUT : POLLIN), 0});
      if (::poll(fds.data(), fds.size(), static_cast<int>(wait.count())) < 0 && errno != EINTR)
        Log(Level::kError, "http") << "poll: " << std::strerror(errno);
      if (fds[0].revents != 0) {
        uint64_t n;
        (void)!::read(wake_, &n, sizeof n);
      }
      now = Clock::now();
      std::vector<std::unique_ptr<Conn>> still;
      still.reserve(waiting_.size());
      for (size_t i = 0; i < waiting_.size(); ++i) {
        std::unique_ptr<Conn>& c = waiting_[i];
        if (fds[i + 1].revents != 0 && c->Unsent() > 0) {
          const ssize_t n = ::send(c->fd, c->out.data() + c->outOff, c->Unsent(),
                                   MSG_NOSIGNAL | MSG_DONTWAIT);
          if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            continue;  // gone: c closes its socket
          if (n > 0) c->Sent(static_cast<size_t>(n));
          if (c->Unsent() == 0) {
            if (c->closeAfter) continue;
            // The answer is taken: the time for the next request starts.
            c->deadline = now + limits.headerTimeout;
            if (HasRequest(c)) continue;
          }
        } else if (fds[i + 1].revents != 0) {
          char buf[4096];
          const ssize_t n = ::recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            continue;  // gone: c closes its socket
          if (n > 0) {
            c->buf.append(buf, static_cast<size_t>(n));
            if (HasRequest(c)) continue;
          }
        }
        if (now >= c->deadline) {
          if (c->Unsent() == 0 && c->Pending() > 0) Refuse(*c, "408 Request Timeout");
          continue;  // an answer not taken in time is given up
        }
        still.push_back(std::move(c));
      }
      waiting_.swap(still);
    }
    waiting_.clear();
  }

  void Work() {
    while (true) {
      std::unique_ptr<Conn> c;
      {
        std::unique_lock<std::mutex> lock(mu_);
        readyCv_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
        if (stopping_) return;
        c = std::move(ready_.front());
        ready_.pop_front();
      }
      const bool last = ++c->served >= limits.keepAliveRequests;
      bool closed = false;
      const bool ok = server.Serve(*c, last, &closed);
      if (!ok || closed || last) {
        if (c->Unsent() == 0) continue;  // c closes its socket
        c->closeAfter = true;            // once the gate has sent the answer
      }
      c->buf.erase(0, c->off);
      c->off = 0;
      Enter(std::move(c));
    }
  }

  const int wake_;
  std::atomic<size_t> held_{0};  // answer bytes held in connections, not yet sent
  std::mutex mu_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Conn>> incoming_;  // mu_
  std::deque<std::unique_ptr<Conn>> ready_;      // mu_
  std::condition_variable readyCv_;
  std::vector<std::unique_ptr<Conn>> waiting_;  // the loop's own, oldest first
  std::thread loop_;
  std::vector<std::thread> pool_;
};

HttpServer::HttpServer() : gate_(std::make_unique<Gate>()) {
  // SO_REUSEADDR only: with the library's default SO_REUSEPORT a second
  // gateway on the same address would listen too, and the kernel would
  // split the requests between the two.
  gate_->server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const void*>(&yes), sizeof yes);
  });
}

HttpServer::~HttpServer() { Stop(); }

httplib::Server& HttpServer::server() { return gate_->server; }

void HttpServer::SetWorkers(size_t workers) { gate_->workers = std::max<size_t>(workers, 1); }

void HttpServer::SetLimits(const HttpLimits& limits) { gate_->limits = limits; }

void HttpServer::Start(const std::string& host, uint16_t port) {
  httplib::Server& s = gate_->server;
  errno = 0;
  int bound = port == 0 ? s.bind_to_any_port(host) : (s.bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    const int err = errno;
    throw std::runtime_error("cannot listen on " + UrlHost(host) + ":" + std::to_string(port) +
                             (err == EADDRINUSE ? ": the address is in use (another gateway?)"
                              : err != 0        ? std::string(": ") + std::strerror(err)
                                                : std::string()));
  }
  port_ = static_cast<uint16_t>(bound);
  gate_->Start();
  thread_ = std::thread([&s] { s.listen_after_bind(); });
  Log(Level::kInfo, "http") << "serving on http://" << UrlHost(host) << ":" << port_;
}

void HttpServer::Stop() {
  if (thread_.joinable()) {
    gate_->server.stop();
    thread_.join();
    gate_->Stop();
  }
}

bool ParseListenAddress(const std::string& text, std::string* host, uint16_t* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string digits = text.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long v = std::stoul(digits);
  if (v > 65535) return false;
  *host = text.substr(0, colon);
  if (host->size() > 2 && host->front() == '[' && host->back() == ']')
    *host = host->substr(1, host->size() - 2);
  *port = static_cast<uint16_t>(v);
  return true;
}

std::string UrlHost(const std::string& host) {
  return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

}  // namespace gw
