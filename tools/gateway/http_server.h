// The gateway's HTTP server, on cpp-httplib.  It owns the listening thread;
// features attach their routes through server() before Start (the metrics
// endpoint does so in metrics.cpp).
//
// A connection gets a thread only once its request's headers are all
// there: until then it waits, with every other such connection, in one
// poll loop (the gate), under a deadline and a bound per client address.
// A client that sends its headers a byte at a time (slowloris) therefore
// holds a file descriptor for at most the deadline, never a thread, and a
// scrape or a browser behind it still gets through.  The answer waits in
// the gate as well until the client has taken it, so that a client that
// does not read holds no thread either.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace gw {

struct HttpLimits {
  // From the connection (or the end of its last response) to the end of
  // the next request's headers; past it the connection is closed.
  std::chrono::milliseconds headerTimeout{10000};
  size_t headerBytes = 16384;      // a request's headers at most (431 past it)
  size_t perAddress = 32;          // connections of one client address waiting for headers
  size_t waiting = 512;            // all connections waiting for headers
  size_t keepAliveRequests = 100;  // requests on one connection
  // From the end of an answer to the client having taken all of it; past
  // it the connection is closed.  Answers wait in the gate, not in a
  // worker, up to heldBytes over all connections (beyond that a worker
  // writes its answer itself, each write bounded by the write timeout).
  std::chrono::milliseconds sendTimeout{10000};
  size_t heldBytes = 64 << 20;
  // Beyond either bound, the connection that has waited longest (of that
  // address, or of all) is closed to make room for the new one.
};

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  httplib::Server& server();
  // Before Start: the threads that run requests (each open console stream
  // holds one for as long as it is open; default 8), and the limits.
  void SetWorkers(size_t workers);
  void SetLimits(const HttpLimits& limits);
  // Binds host:port (port 0 picks one) and serves on a thread of its own.
  // Throws std::runtime_error when the address cannot be bound.
  void Start(const std::string& host, uint16_t port);
  uint16_t port() const { return port_; }
  void Stop();

 private:
  class Gate;
  std::unique_ptr<Gate> gate_;
  std::thread thread_;
  uint16_t port_ = 0;
};

// Parses "HOST:PORT" for --metrics and --http; false when it is not that.
// An IPv6 address is written in brackets ("[::1]:8080"); host is then the
// address without them.
bool ParseListenAddress(const std::string& text, std::string* host, uint16_t* port);
// host as a URL has it: an IPv6 address in brackets.
std::string UrlHost(const std::string& host);

}  // namespace gw
