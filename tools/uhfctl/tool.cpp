#include "tool.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "simulator.h"

namespace uhfctl {

void Tool::Bind(CLI::App* command, Action action) {
  // A parent's callback also runs when one of its sub-commands was chosen;
  // the chosen leaf wins.
  command->callback([this, command, action]() {
    if (command->get_subcommands().empty()) selected = action;
  });
}

void Tool::BindOffline(CLI::App* command, Action action) {
  command->callback([this, action]() {
    selected = action;
    offline = true;
  });
}

CLI::Option* AddHexBytes(CLI::App* cmd, const std::string& name, std::vector<uint8_t>* value,
                         const std::string& help) {
  return cmd
      ->add_option_function<std::string>(
          name,
          [value, name](const std::string& text) {
            auto v = ParseHex(text);
            if (!v) throw CLI::ValidationError(name, "'" + text + "' is not a hex byte string");
            *value = *v;
          },
          help)
      ->type_name("HEX");
}

CLI::Option* AddBank(CLI::App* cmd, const std::string& name, uint8_t* value,
                     const std::string& help) {
  return cmd
      ->add_option_function<std::string>(
          name,
          [value, name](const std::string& text) {
            auto v = ParseBank(text);
            if (!v) {
              throw CLI::ValidationError(
                  name, "'" + text + "' is not a memory bank (reserved, epc, tid, user or 0-3)");
            }
            *value = *v;
          },
          help)
      ->type_name("BANK");
}

// ---- Ctrl-C ---------------------------------------------------------------

namespace {
volatile std::sig_atomic_t g_interrupted = 0;
void (*g_previous)(int) = SIG_DFL;

void OnInterrupt(int) {
  if (g_interrupted) {
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
    return;
  }
  g_interrupted = 1;
}
}  // namespace

InterruptScope::InterruptScope() {
  g_interrupted = 0;
  g_previous = std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
}

InterruptScope::~InterruptScope() {
  std::signal(SIGINT, g_previous == SIG_ERR ? SIG_DFL : g_previous);
  std::signal(SIGTERM, SIG_DFL);
}

bool InterruptScope::Requested() { return g_interrupted != 0; }

// ---- Connection -----------------------------------------------------------

namespace {
// The library takes dotted IPv4 only; names such as "localhost" are
// resolved here.
bool ResolveIpv4(const std::string& host, std::string* dotted) {
  in_addr addr{};
  if (inet_pton(AF_INET, host.c_str(), &addr) == 1) {
    *dotted = host;
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return false;
  char buf[INET_ADDRSTRLEN];
  const auto* sin = reinterpret_cast<const sockaddr_in*>(res->ai_addr);
  bool ok = inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf) != nullptr;
  freeaddrinfo(res);
  if (ok) *dotted = buf;
  return ok;
}
}  // namespace

Connection::Connection() = default;

Connection::~Connection() { Close(); }

void Connection::Close() {
  if (handle_ != UHF_RFID_INVALID_HANDLE) {
    UHF_RFID_GRL_CloseDevice(handle_);
    handle_ = UHF_RFID_INVALID_HANDLE;
  }
  if (sim_) {
    sim_->Stop();
    sim_.reset();
  }
}

int Connection::Open(const ConnectOptions& o, Output& out) {
  const int chosen = (o.tcp.empty() ? 0 : 1) + (o.com.empty() ? 0 : 1) + (o.sim ? 1 : 0);
  if (chosen != 1) {
    return out.Error("choose exactly one connection: --tcp HOST:PORT, --com COMn or --sim",
                     kExitUsage);
  }
  int32_t r = UHF_RFID_OK;
  std::string where;
  if (o.sim) {
    sim_ = std::make_unique<uhfsim::Simulator>();
    uint16_t port = 0;
    try {
      port = sim_->ListenTcp(0);
    } catch (const std::exception& e) {
      return out.Error(std::string("cannot start the simulator: ") + e.what(), kExitConnection);
    }
    where = "the simulator on 127.0.0.1:" + std::to_string(port);
    r = UHF_RFID_GRL_OpenNetConnection(&handle_, "127.0.0.1", port, o.connectTimeoutMs);
  } else if (!o.tcp.empty()) {
    const size_t colon = o.tcp.rfind(':');
    auto port =
        colon == std::string::npos ? std::nullopt : ParseUnsigned(o.tcp.substr(colon + 1), 65535);
    if (!port || *port == 0 || colon == 0) {
      return out.Error("--tcp wants HOST:PORT with a port from 1 to 65535, not '" + o.tcp + "'",
                       kExitUsage);
    }
    const std::string host = o.tcp.substr(0, colon);
    std::string dotted;
    if (!ResolveIpv4(host, &dotted)) {
      return out.Error("cannot resolve '" + host + "' to an IPv4 address", kExitConnection);
    }
    where = dotted + ":" + std::to_string(*port);
    r = UHF_RFID_GRL_OpenNetConnection(&handle_, dotted.c_str(), static_cast<uint16_t>(*port),
                                       o.connectTimeoutMs);
  } else {
    where = o.com;
    r = UHF_RFID_GRL_OpenDevice(&handle_, o.com.c_str());
  }
  if (r != UHF_RFID_OK) {
    handle_ = UHF_RFID_INVALID_HANDLE;
    out.Fail("connecting to " + where, r);
    return kExitConnection;
  }
  return kExitOk;
}

}  // namespace uhfctl
