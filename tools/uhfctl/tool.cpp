#include "tool.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "links.h"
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

std::string CheckOutputFile(const std::string& path) {
  // O_NONBLOCK: a FIFO without a reader fails at once instead of waiting.
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return std::string();
  }
  if (errno != ENOENT) return "cannot write " + path + ": " + std::strerror(errno);
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return "cannot create " + path + ": " + std::strerror(errno);
  ::close(fd);
  ::unlink(path.c_str());
  return std::string();
}

CLI::Validator OutputFileCheck() {
  return CLI::Validator([](std::string& path) { return CheckOutputFile(path); }, "FILE");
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
// Names such as "localhost" are resolved here, so that a name that does
// not resolve gets its own message before any connection is tried.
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

namespace {
// One decoded line per frame (and per byte passed over) in file, prefixed
// with the seconds since the trace began.  The reader
// masks passwords before the event gets here.
uhf::TraceCallback TraceTo(std::shared_ptr<FILE> file) {
  const auto start = std::chrono::steady_clock::now();
  return [start, file](const uhf::TraceEvent& event) {
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(file.get(), "%10.6f %s\n", t, uhf::DescribeTraceEvent(event).c_str());
    std::fflush(file.get());
  };
}

// The trace of the run: --trace on stderr; else UHF_RFID_TRACE, which names
// a file to append to ("-": stderr), as for any program on the library.
uhf::TraceCallback RunTrace(bool onStderr) {
  const std::shared_ptr<FILE> err(stderr, [](FILE*) {});
  if (onStderr) return TraceTo(err);
  const char* target = std::getenv("UHF_RFID_TRACE");
  if (target == nullptr || *target == '\0') return {};
  if (std::strcmp(target, "-") == 0) return TraceTo(err);
  FILE* file = std::fopen(target, "a");
  if (file == nullptr) return {};
  return TraceTo(std::shared_ptr<FILE>(file, [](FILE* f) { std::fclose(f); }));
}

// Runs open, which returns a connected reader or throws uhf::Error, and
// returns the error's code (UHF_RFID_OK when the reader is open).
template <class F>
int32_t OpenReader(uhf::Reader* reader, F&& open) {
  try {
    *reader = open();
    return UHF_RFID_OK;
  } catch (const uhf::Error& e) {
    return e.code();
  }
}
}  // namespace

Connection::Connection() = default;

Connection::~Connection() { Close(); }

void Connection::Close() {
  reader_.Close();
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
  if (!o.com.empty() && o.com[0] == '/') {
    auto name = ComNameOfDevice(o.com);
    return out.Error("--com takes the port's COMn name, not a device path; " +
                         (name ? o.com + " is " + *name
                               : o.com + " has none (COM1-32 are /dev/ttyS0-31, COM33-64 "
                                         "/dev/ttyUSB0-31, COM65-96 /dev/ttyACM0-31)"),
                     kExitUsage);
  }
  options_ = o;
  trace_ = RunTrace(o.trace);
  if (o.sim) {
    sim_ = std::make_unique<uhfsim::Simulator>();
    try {
      simPort_ = sim_->ListenTcp(0);
    } catch (const std::exception& e) {
      return out.Error(std::string("cannot start the simulator: ") + e.what(), kExitConnection);
    }
  }
  return OpenLink(o, &out);
}

int Connection::Reopen() {
  reader_.Close();
  return OpenLink(options_, nullptr);
}


// The reader object takes connect timeouts from 1 ms to ten minutes.  A
// timeout of 0 polls the connection once, as 1 ms does; the system gives up
// a TCP connection attempt long before ten minutes.
std::chrono::milliseconds ConnectTimeout(uint32_t ms) {
  return std::chrono::milliseconds(std::clamp<uint32_t>(ms, 1, 10 * 60 * 1000));
}

int Connection::OpenLink(const ConnectOptions& o, Output* out) {
  int32_t r = UHF_RFID_OK;
  std::string where;
  // Asked only after a failure: why the system would not open the link.
  std::function<std::string()> reason;
  if (o.sim) {
    where = "the simulator on 127.0.0.1:" + std::to_string(simPort_);
    const std::chrono::milliseconds timeout = ConnectTimeout(o.connectTimeoutMs);
    r = OpenReader(&reader_, [&] { return uhf::Reader::Tcp("127.0.0.1", simPort_, timeout); });
  } else if (!o.tcp.empty()) {
    const size_t colon = o.tcp.rfind(':');
    auto port =
        colon == std::string::npos ? std::nullopt : ParseUnsigned(o.tcp.substr(colon + 1), 65535);
    if (!port || *port == 0 || colon == 0) {
      return out ? out->Error(
                       "--tcp wants HOST:PORT with a port from 1 to 65535, not '" + o.tcp + "'",
                       kExitUsage)
                 : kExitUsage;
    }
    const std::string host = o.tcp.substr(0, colon);
    std::string dotted;
    if (!ResolveIpv4(host, &dotted)) {
      return out ? out->Error("cannot resolve '" + host + "' to an IPv4 address", kExitConnection)
                 : kExitConnection;
    }
    where = dotted + ":" + std::to_string(*port);
    const auto p = static_cast<uint16_t>(*port);
    const std::chrono::milliseconds timeout = ConnectTimeout(o.connectTimeoutMs);
    r = OpenReader(&reader_, [&] { return uhf::Reader::Tcp(dotted, p, timeout); });
    reason = [dotted, p, o] { return TcpConnectFailure(dotted, p, o.connectTimeoutMs); };
  } else {
    const auto path = ComDevicePath(o.com);
    where = o.com + (path ? " (" + *path + ")" : "");
    r = OpenReader(&reader_, [&] { return uhf::Reader::Serial(o.com); });
    reason = [path, o]() -> std::string {
      if (!path) {
        return o.com +
               " names no port (COM1-32 are /dev/ttyS0-31, COM33-64 /dev/ttyUSB0-31, "
               "COM65-96 /dev/ttyACM0-31)";
      }
      return SerialOpenFailure(*path);
    };
  }
  if (r != UHF_RFID_OK) {
    reader_.Close();
    if (out != nullptr) {
      const std::string why = reason ? reason() : std::string();
      out->Fail("connecting to " + where, r, why);
    }
    return kExitConnection;
  }
  if (trace_) reader_.SetTrace(trace_);
  return kExitOk;
}

int Session::Reconnect() {
  if (connection == nullptr) return kExitConnection;
  const int status = connection->Reopen();
  reader = connection->reader();
  return status;
}

}  // namespace uhfctl
