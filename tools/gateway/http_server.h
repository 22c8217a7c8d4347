// The gateway's HTTP server, on cpp-httplib.  It owns the listening thread;
// features attach their routes through server() before Start (the metrics
// endpoint does so in metrics.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace gw {

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  httplib::Server& server() { return *server_; }
  // Binds host:port (port 0 picks one) and serves on a thread of its own.
  // Throws std::runtime_error when the address cannot be bound.
  void Start(const std::string& host, uint16_t port);
  uint16_t port() const { return port_; }
  void Stop();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  uint16_t port_ = 0;
};

// Parses "HOST:PORT" for --metrics; false when it is not that.
bool ParseListenAddress(const std::string& text, std::string* host, uint16_t* port);

}  // namespace gw
