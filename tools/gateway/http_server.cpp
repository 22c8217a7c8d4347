// Implements the server's start and stop around httplib's blocking listen.
#include "http_server.h"

#include <httplib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "log.h"

namespace gw {

HttpServer::HttpServer() : server_(std::make_unique<httplib::Server>()) {
  // SO_REUSEADDR only: with the library's default SO_REUSEPORT a second
  // gateway on the same address would listen too, and the kernel would
  // split the requests between the two.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const void*>(&yes), sizeof yes);
  });
}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::Start(const std::string& host, uint16_t port) {
  errno = 0;
  int bound = port == 0 ? server_->bind_to_any_port(host) : (server_->bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    const int err = errno;
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) +
                             (err == EADDRINUSE ? ": the address is in use (another gateway?)"
                              : err != 0        ? std::string(": ") + std::strerror(err)
                                                : std::string()));
  }
  port_ = static_cast<uint16_t>(bound);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  Log(Level::kInfo, "http") << "serving on http://" << host << ":" << port_;
}

void HttpServer::Stop() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

bool ParseListenAddress(const std::string& text, std::string* host, uint16_t* port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string digits = text.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long v = std::stoul(digits);
  if (v > 65535) return false;
  *host = text.substr(0, colon);
  *port = static_cast<uint16_t>(v);
  return true;
}

}  // namespace gw
