// Implements the test fixtures: processes by fork and exec, the broker's
// configuration written per test, a Paho subscriber.
#include "gateway_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

namespace gwtest {

// mkdtemp overwrites the six X characters in place, so the template is a local std::string that
// can be modified, and path_ takes a copy before that string goes. An empty base means the
// system's temporary directory.
TempDir::TempDir(const std::string& base) {
  std::string tmpl = (base.empty() ? std::filesystem::temp_directory_path().string() : base) +
                     "/uhf-gateway-test-XXXXXX";
  const char* p = mkdtemp(tmpl.data());
  if (p == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = p;
}

// Setting UHF_GATEWAY_KEEP_TEST_FILES to any value, even an empty one, keeps the directory and its
// logs. The error_code overload keeps a failed removal from throwing out of a destructor.
TempDir::~TempDir() {
  if (std::getenv("UHF_GATEWAY_KEEP_TEST_FILES") != nullptr) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::Write(const std::string& name, const std::string& text) const {
  std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
  out << text;
}

// The fraction must have three digits, because it is read as a whole number of milliseconds:
// ".250Z" adds 250 ms. std::tm counts years from 1900 and months from 0, so 2024-03 becomes 124
// and 2. timegm takes the fields as UTC, whatever the machine's time zone.
std::chrono::system_clock::time_point ParseTime(const std::string& text) {
  std::tm tm{};
  int ms = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7)
    throw std::runtime_error("not a time: " + text);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return std::chrono::system_clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(ms);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The condition is tested before the clock, so a zero timeout still tests it once, and a condition
// that turns true during the last sleep still counts. It runs on the calling thread, and a slow
// one can stretch the wait past the timeout.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (true) {
    if (pred()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// Adds user and system time, both in clock ticks: at 100 ticks a second, 250 and 50 ticks give
// 3.0. A process that is gone has no stat file, the text is then empty, and the result is 0.
double ProcessCpuSeconds(int pid) {
  if (pid <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name, in parentheses, may hold spaces: the fields that
  // count come after its closing one (state is field 3, utime 14, stime 15).
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // Skips the parenthesis and the space after it, so the first word read is field 3, where the
  // loop starts counting.
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// ---- Process ----

Process::Process(std::vector<std::string> argv, std::string logFile) : logFile_(std::move(logFile)) {
  // Taken before the fork, so that the child has the real parent's id to compare with.
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // A test program that dies (a crash, an abort, a kill) takes its
    // gateways and brokers with it: one left running would go on
    // connecting to the ports it was given, which later tests' simulators
    // may be listening on.  (Processes are started from the test's main
    // thread, whose end is what the signal follows.)
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died between fork and prctl, in which case no signal would come. The
    // child then has another parent, and ends itself.
    if (getppid() != parent) _exit(127);
    // Appending keeps the output of earlier runs when a process is started again on the same log,
    // as Broker::Start does.
    const int fd = open(logFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    // A signal mask survives execvp. Without this, a SIGTERM blocked in the test's thread would
    // stay blocked in the child, and a polite stop would not reach it.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    // Returns only on failure. The child then leaves with 127, as a shell does for a command it
    // can't run, and _exit skips the exit handlers and buffered output copied from the test
    // program.
    execvp(args[0], args.data());
    _exit(127);
  }
}

Process::~Process() {
  if (Running()) {
    Signal(SIGKILL);
    Wait(5s);
  }
}

// Once waitpid has collected the process its id can be given to another one, so nothing is sent
// after that.
void Process::Signal(int sig) {
  if (!exited_) kill(pid_, sig);
}

// Also collects the process when it has ended. The status can be fetched only once, so it is kept
// in status_ for Wait, and exited_ stops further waitpid calls.
bool Process::Running() {
  if (exited_) return false;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
  return !exited_;
}

// Returns the exit code, or 128 plus the signal number: 137 after SIGKILL (9), 143 after SIGTERM
// (15). On timeout it returns -1 and leaves the process running.
int Process::Wait(std::chrono::milliseconds timeout) {
  if (!WaitFor([&] { return !Running(); }, timeout)) return -1;
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return -2;
}

// ---- Broker ----

namespace {
void MakeCertificates(const TempDir& dir) {
  const std::string d = "'" + dir.path() + "'";
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string cmd =
      "cd " + d + " && openssl req -x509" + key + " -keyout ca.key -out ca.pem -days 2 -subj /CN=test-ca"
      " && openssl req -x509" + key + " -keyout other-ca.key -out other-ca.pem -days 2 -subj /CN=other-ca"
      " && openssl req" + key + " -keyout server.key -out server.csr -subj /CN=localhost"
      " && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > san.ext"
      " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem"
      " -days 2 -extfile san.ext >/dev/null 2>&1";
  if (std::system((cmd + " 2>/dev/null").c_str()) != 0) throw std::runtime_error("openssl failed");
}
}  // namespace

Broker::Broker(std::map<std::string, std::string> users, bool tls, BrokerOptions options)
    : port_(FreePort()) {
  std::ostringstream conf;
  using Save = BrokerOptions::Save;
  std::string store = dir_.path();
  // Saving on every change is frequent, so the store goes to the memory file system where there is
  // one. store_ is a member, so the saved state outlives a Stop or Kill and is there for the next
  // Start.
  if (options.save == Save::kEveryChange && std::filesystem::is_directory("/dev/shm")) {
    store_ = std::make_unique<TempDir>("/dev/shm");
    store = store_->path();
  }
  // With autosave_on_changes the interval counts changes, otherwise seconds. At 0 mosquitto saves
  // by itself only when it exits in order, so state survives Stop but not Kill.
  conf << "listener " << port_ << " 127.0.0.1\n"
       << "persistence " << (options.persistence ? "true" : "false") << "\n"
       << "persistence_location " << store << "/\n"
       << (options.save == Save::kEveryChange  ? "autosave_on_changes true\nautosave_interval 1\n"
           : options.save == Save::kEverySecond ? "autosave_interval 1\n"
                                                : "autosave_interval 0\n")
       << "max_queued_messages " << options.maxQueued << "\n"
       << "max_inflight_messages " << options.maxInflight << "\n"
       << "log_dest stderr\n";
  if (tls) {
    MakeCertificates(dir_);
    conf << "cafile " << dir_.File("ca.pem") << "\ncertfile " << dir_.File("server.pem")
         << "\nkeyfile " << dir_.File("server.key") << "\n";
  }
  // Started as root, mosquitto would change to its own user, which cannot
  // reach this test's private directory.
  if (geteuid() == 0) conf << "user root\n";
  if (users.empty()) {
    conf << "allow_anonymous true\n";
  } else {
    conf << "allow_anonymous false\npassword_file " << dir_.File("passwd") << "\n";
    std::string cmd;
    bool first = true;
    // The first user truncates the file and later ones append. Each temporary stream closes at the
    // end of its statement, so every line is written before mosquitto_passwd reads the file.
    for (const auto& [user, password] : users) {
      // Plain "user:password" lines, hashed in place by mosquitto_passwd -U.
      std::ofstream(dir_.File("passwd"), first ? std::ios::trunc : std::ios::app)
          << user << ":" << password << "\n";
      first = false;
    }
    cmd = "mosquitto_passwd -U '" + dir_.File("passwd") + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("mosquitto_passwd failed");
  }
  // Comes after the listener line, so listener settings given here apply to this broker's
  // listener.
  conf << options.extraConfig << "\n";
  dir_.Write("mosquitto.conf", conf.str());
  Start();
}

Broker::~Broker() { Stop(); }

// Can be called again after Stop or Kill, with the same port, configuration and store. Stop the
// old process first: the new one is started before process_ lets go of the old, which would still
// hold the port. Returns once the port accepts connections.
void Broker::Start() {
  process_ = std::make_unique<Process>(
      std::vector<std::string>{MOSQUITTO_BIN, "-c", dir_.File("mosquitto.conf")},
      dir_.File("mosquitto.log"));
  const bool up = WaitFor([&] { return uhftest::Listening(port_); }, 10s);
  if (!up) throw std::runtime_error("mosquitto did not start: " + Log());
}

// SIGTERM lets mosquitto save its state and exit. If it takes longer than 10 s, reset() destroys
// the Process, whose destructor kills it. With process_ empty, a second call does nothing.
void Broker::Stop() {
  if (!process_) return;
  process_->Signal(SIGTERM);
  process_->Wait(10s);
  process_.reset();
}

// SIGKILL gives the broker no chance to save, so whatever changed since its last autosave is lost.
void Broker::Kill() {
  if (!process_) return;
  process_->Signal(SIGKILL);
  process_->Wait(10s);
  process_.reset();
}

std::string Broker::Log() const { return ReadFile(dir_.File("mosquitto.log")); }

// ---- Subscriber ----

Subscriber::Subscriber(uint16_t port, std::string clientId, std::vector<std::string> filters)
    : filters_(std::move(filters)) {
  const std::string uri = "tcp://127.0.0.1:" + std::to_string(port);
  // The MQTT 5 options are needed for the session expiry property and the onSuccess5 and
  // onFailure5 callbacks that Connect uses.
  MQTTAsync_createOptions create = MQTTAsync_createOptions_initializer5;
  if (MQTTAsync_createWithOptions(&client_, uri.c_str(), clientId.c_str(), MQTTCLIENT_PERSISTENCE_NONE,
                                  nullptr, &create) != MQTTASYNC_SUCCESS)
    throw std::runtime_error("cannot create the subscriber");
  MQTTAsync_setCallbacks(client_, this, &Subscriber::OnLost, &Subscriber::OnMessage, nullptr);
  // Reconnects every 100 ms while the broker is away (quicker than the
  // gateway, whose events the broker then queues for this session).
  reconnector_ = std::thread([this] {
    while (!stopping_) {
      if (!connected_ && !connecting_) {
        // Set before the call, because the callbacks clear it from Paho's thread and may run
        // before Connect returns.
        connecting_ = true;
        Connect();
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  if (!WaitFor([&] { return connected_.load(); }, 20s)) {
    // The destructor does not run for a constructor that throws: the
    // reconnecting thread is stopped here, or its std::thread would end
    // the test program instead of failing the test.
    stopping_ = true;
    reconnector_.join();
    MQTTAsync_destroy(&client_);
    throw std::runtime_error("the subscriber could not connect to port " + std::to_string(port) +
                             " within 20 s");
  }
  // Subscriptions are asynchronous: give the broker a moment to take them.
  std::this_thread::sleep_for(200ms);
}

// Only starts an attempt; the outcome arrives in the callbacks.
void Subscriber::Connect() {
  MQTTAsync_connectOptions opts = MQTTAsync_connectOptions_initializer5;
  MQTTProperties props = MQTTProperties_initializer;
  MQTTProperty expiry;
  expiry.identifier = MQTTPROPERTY_CODE_SESSION_EXPIRY_INTERVAL;
  // In seconds. Without an expiry, an MQTT 5 session ends with its connection, and the broker
  // would queue nothing while this client is away.
  expiry.value.integer4 = 3600;
  MQTTProperties_add(&props, &expiry);
  opts.connectProperties = &props;
  opts.cleanstart = 0;  // the broker keeps the session and queues for it
  opts.keepAliveInterval = 10;
  opts.connectTimeout = 2;
  opts.context = this;
  opts.onSuccess5 = [](void* ctx, MQTTAsync_successData5*) {
    auto* self = static_cast<Subscriber*>(ctx);
    self->Subscribe();
    // connected_ is set before connecting_ is cleared. The other order would leave a moment with
    // both false, which the reconnecting loop takes as a reason to connect again.
    self->connected_ = true;
    self->connecting_ = false;
  };
  opts.onFailure5 = [](void* ctx, MQTTAsync_failureData5*) {
    static_cast<Subscriber*>(ctx)->connecting_ = false;
  };
  // A refused call brings no callback, so the flag is cleared here to let the loop try again.
  if (MQTTAsync_connect(client_, &opts) != MQTTASYNC_SUCCESS) connecting_ = false;
  MQTTProperties_free(&props);
}

void Subscriber::OnLost(void* ctx, char* /*cause*/) {
  static_cast<Subscriber*>(ctx)->connected_ = false;
}

// The thread is joined first, so that it cannot call Connect on a client being destroyed. The
// disconnect is asynchronous and gets a short pause to go out before the client is freed.
Subscriber::~Subscriber() {
  stopping_ = true;
  reconnector_.join();
  MQTTAsync_disconnectOptions opts = MQTTAsync_disconnectOptions_initializer5;
  opts.timeout = 1000;
  MQTTAsync_disconnect(client_, &opts);
  std::this_thread::sleep_for(50ms);
  MQTTAsync_destroy(&client_);
}

// Runs after every successful connect. Repeating a subscription the session already holds replaces
// it, and the broker sends matching retained messages again. QoS 1 means a message may arrive more
// than once.
void Subscriber::Subscribe() {
  for (const std::string& f : filters_) {
    MQTTAsync_responseOptions opts = MQTTAsync_responseOptions_initializer;
    MQTTAsync_subscribe(client_, f.c_str(), 1, &opts);
  }
}

// Paho passes a topicLen of 0 when the topic is an ordinary null-terminated string. Returning 1
// says the message was taken, which makes freeing it and the topic this function's duty.
int Subscriber::OnMessage(void* ctx, char* topic, int topicLen, MQTTAsync_message* m) {
  auto* self = static_cast<Subscriber*>(ctx);
  Message msg;
  msg.topic = topicLen > 0 ? std::string(topic, topicLen) : std::string(topic);
  msg.payload.assign(static_cast<const char*>(m->payload), m->payloadlen);
  msg.retained = m->retained != 0;
  msg.received = Clock::now();
  msg.receivedWall = std::chrono::system_clock::now();
  self->Add(std::move(msg));
  MQTTAsync_freeMessage(&m);
  MQTTAsync_free(topic);
  return 1;
}

// ---- Inbox ----

void Inbox::Add(Message message) {
  std::lock_guard<std::mutex> lock(mu_);
  // Topics are remembered up to 100000, where TopicCount stops growing; messages are still stored.
  // The insert must precede the move, which empties the message.
  if (topics_.size() < 100000) topics_.insert(message.topic);
  messages_.push_back(std::move(message));
}

std::vector<Message> Inbox::Messages() {
  std::lock_guard<std::mutex> lock(mu_);
  return messages_;
}

// Messages are only appended, so a caller can keep the count it has read as its next index: from
// index 3 of 5 it gets two. An index at or past the end gives an empty list.
std::vector<Message> Inbox::MessagesFrom(size_t index) {
  std::lock_guard<std::mutex> lock(mu_);
  if (index >= messages_.size()) return {};
  return std::vector<Message>(messages_.begin() + static_cast<std::ptrdiff_t>(index), messages_.end());
}

std::vector<Message> Inbox::On(const std::string& topic) {
  std::vector<Message> out;
  std::lock_guard<std::mutex> lock(mu_);
  for (const Message& m : messages_)
    if (m.topic == topic) out.push_back(m);
  return out;
}

size_t Inbox::TopicCount() {
  std::lock_guard<std::mutex> lock(mu_);
  return topics_.size();
}

size_t Inbox::Count() {
  std::lock_guard<std::mutex> lock(mu_);
  return messages_.size();
}

// ---- Simulated readers ----

SimReader::SimReader(uint32_t reportIntervalUs, uint16_t listenPort, uint32_t bytesPerSecond)
    : sim(std::make_unique<uhfsim::Simulator>([&] {
        uhfsim::Options o;
        o.bytesPerSecond = bytesPerSecond;
        return o;
      }())) {
  // The model is set before ListenTcp, so the first connection already meets these settings.
  sim->WithModel([&](uhfsim::ReaderModel& m) {
    m.isoField.reportIntervalUs = reportIntervalUs;
    // The stop is answered at once: every report sent is one the host takes.
    m.isoField.reportsAfterStop = 0;
  });
  port = sim->ListenTcp(listenPort);
}

SimReader::~SimReader() { sim->Stop(); }

uint64_t SimReader::ReportsSent() {
  return sim->WithModel([](uhfsim::ReaderModel& m) { return m.isoField.reportsTotal; });
}

void SimReader::Silence() {
  sim->WithModel([](uhfsim::ReaderModel& m) {
    for (auto& t : m.isoField.tags) t.killed = true;
  });
}

// ---- Gateway ----

std::string GatewayConfig(const std::string& id, uint16_t brokerPort,
                          const std::vector<ReaderSpec>& readers, const std::string& extraBroker,
                          const std::string& events, const std::string& extraGateway) {
  // Each extra text is pasted into its own table, so its keys belong there. They must not repeat a
  // key written here, since TOML forbids duplicates, and names are inserted without escaping.
  // Short backoff times keep reconnecting tests quick.
  std::ostringstream c;
  c << "[gateway]\nid = \"" << id << "\"\ntopic_prefix = \"test/site\"\n"
    << "backoff_min_ms = 100\nbackoff_max_ms = 800\nshutdown_timeout_ms = 3000\n"
    << extraGateway << "\n"
    << "[broker]\nhost = \"127.0.0.1\"\nport = " << brokerPort << "\n"
    << "reconnect_min_ms = 200\nreconnect_max_ms = 1000\n"
    << extraBroker << "\n"
    << "[events]\n" << events << "\n";
  for (const ReaderSpec& r : readers) {
    c << "\n[[reader]]\nname = \"" << r.name << "\"\ntcp = \"127.0.0.1:" << r.port
      << "\"\nair = \"" << r.air << "\"\n";
  }
  return c.str();
}

// Returns as soon as the process is forked, unlike Broker::Start, so the caller must wait for a
// sign that the gateway is up.
std::unique_ptr<Process> StartGateway(const TempDir& dir, const std::string& config,
                                      const std::vector<std::string>& extraArgs,
                                      const std::string& logName, const std::string& binary) {
  dir.Write("gateway.toml", config);
  std::vector<std::string> argv{binary.empty() ? std::string(UHF_GATEWAY_BIN) : binary};
  argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
  argv.push_back(dir.File("gateway.toml"));
  return std::make_unique<Process>(argv, dir.File(logName));
}

std::map<std::string, std::vector<nlohmann::json>> ReadsByReader(
    const std::vector<Message>& messages, const std::string& run) {
  std::map<std::string, std::vector<nlohmann::json>> out;
  for (const Message& m : messages) {
    // The size test comes first because size() - 6 would wrap around on a shorter topic and make
    // compare throw.
    if (m.topic.size() < 6 || m.topic.compare(m.topic.size() - 6, 6, "/reads") != 0) continue;
    nlohmann::json j = m.Json();
    // A batch is an array of events.
    std::vector<nlohmann::json> events;
    if (j.is_array()) {
      for (auto& e : j) events.push_back(std::move(e));
    } else {
      events.push_back(std::move(j));
    }
    for (auto& e : events) {
      // An empty run accepts all events. Otherwise an event without a "run" counts as "" and is
      // dropped.
      if (!run.empty() && e.value("run", "") != run) continue;
      // std::move is only a cast, so the reader's name is still there when the key is looked up.
      // Events keep their order of arrival, which CheckSequence depends on.
      out[e.at("reader").get<std::string>()].push_back(std::move(e));
    }
  }
  return out;
}

// A failed connection, a timeout (in seconds) or a status other than 200 gives an empty string,
// for which Metric returns -1.
std::string Scrape(uint16_t port) {
  httplib::Client http("127.0.0.1", port);
  http.set_connection_timeout(2);
  http.set_read_timeout(5);
  const auto res = http.Get("/metrics");
  return res && res->status == 200 ? res->body : std::string();
}

// The sample must be the full name with its labels. The newline and the space around it rule out
// matches inside a line or on a longer name. The search text has one extra character in front,
// hence the -1: in "up 1" the key is 4 long, found at 0, and the number starts at 3.
double Metric(const std::string& text, const std::string& sample) {
  const std::string key = "\n" + sample + " ";
  const size_t at = ("\n" + text).find(key);
  if (at == std::string::npos) return -1;
  return std::strtod(text.c_str() + at + key.size() - 1, nullptr);
}

void EventLog::Update() {
  for (const Message& m : sub_.MessagesFrom(next_)) {
    // Counted before any continue, so a skipped or invalid message is not read again by the next
    // call.
    ++next_;
    if (m.topic.size() < 6 || m.topic.compare(m.topic.size() - 6, 6, "/reads") != 0) continue;
    ++messages;
    // With exceptions off, bad JSON gives a discarded value, which is no array and so counts as
    // invalid below. A single object outside an array is invalid here too, though ReadsByReader
    // accepts it.
    const nlohmann::json j = nlohmann::json::parse(m.payload, nullptr, false);
    if (!j.is_array() || j.empty()) {
      if (invalid++ == 0) firstInvalid = m.payload.substr(0, 200);
      continue;
    }
    for (const auto& e : j) {
      if (!e.is_object() || !e.contains("reader") || !e.contains("run") || !e.contains("seq") ||
          !e.contains("time")) {
        if (invalid++ == 0) firstInvalid = e.dump().substr(0, 200);
        continue;
      }
      ++copies;
      // emplace keeps the first time stored for a seq, so a redelivery raises copies but not
      // Distinct(): seqs 1, 2, 2 give 3 and 2.
      events[e.at("reader").get<std::string>()][e.at("run").get<std::string>()].emplace(
          e.at("seq").get<uint64_t>(), ParseTime(e.at("time").get<std::string>()));
    }
  }
}

// Waits for exactly n readers. Update only adds readers, so once there are more than n this runs
// to its timeout.
bool EventLog::WaitForReaders(size_t n, std::chrono::milliseconds timeout) {
  return WaitFor(
      [&] {
        Update();
        return events.size() == n;
      },
      timeout);
}

size_t EventLog::Distinct() const {
  size_t n = 0;
  for (const auto& [reader, runs] : events)
    for (const auto& [run, seqs] : runs) n += seqs.size();
  return n;
}

// Returns the last seq of the unbroken run from 1: 1, 2, 2, 3 gives 3, while 1, 2, 4 fails the
// test and gives 2. No events give 0. Pass one run at a time, or a second run's 1 would pass for a
// redelivery. EXPECT_EQ does not stop the function, so it returns explicitly.
uint64_t CheckSequence(const std::string& reader, const std::vector<nlohmann::json>& events) {
  uint64_t next = 1;
  std::set<uint64_t> seen;
  for (const nlohmann::json& e : events) {
    const uint64_t seq = e.at("seq").get<uint64_t>();
    if (seen.count(seq)) continue;  // a redelivery (QoS 1)
    EXPECT_EQ(seq, next) << reader << ": a gap or a reordering after seq " << next - 1;
    if (seq != next) return next - 1;
    seen.insert(seq);
    ++next;
  }
  return next - 1;
}

}  // namespace gwtest
