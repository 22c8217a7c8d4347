// The MQTT client for the sender, chosen by measurement: Eclipse Paho C
// (MQTTAsync, no persistence) against libmosquitto, both at QoS 1 under
// MQTT 5 with a bounded window of messages in flight, into a mosquitto on
// loopback started here.  For each client, payload size and window it
// prints the client's CPU per message (getrusage of this process: the
// publishing thread and the client's own threads), messages/s, and the
// broker's CPU per message (/proc/<pid>/stat).  Asserts nothing.
//
//   uhf_gateway_mqtt_bench [--messages N] [--repeat R]
#include <MQTTAsync.h>
#include <mosquitto.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gateway_fixture.h"
#include "mqtt_fixture.h"
#include "sender.h"

namespace {

using gwtest::Clock;

using gwtest::Broker;

// The broker's utime + stime, microseconds.
double BrokerCpuUs(const Broker& broker) { return 1e6 * gwtest::ProcessCpuSeconds(broker.pid()); }

// RUSAGE_SELF sums every thread of this process, so the client library's own threads count, while
// the broker, a process of its own, does not. Whole seconds are scaled to microseconds and the
// remainder added: 1 s 250000 us of user time and 50000 us of system time give 1300000.
double ProcessCpuUs() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return 1e6 * (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

// The window: Acquire blocks while `window` messages are unacknowledged.
class Window {
 public:
  explicit Window(int size) : size_(size) {}
  // Called before the send, not after it: the acknowledgement arrives on a library thread and may
  // come before the send call has returned, and inflight_ must not be lowered before it was
  // raised. It stays between 0 and size_ that way.
  void Acquire() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return inflight_ < size_; });
    ++inflight_;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    --inflight_;
    ++acked_;
    // One condition variable serves two different conditions, a free slot in Acquire and the total
    // in WaitAcked, so each Release wakes all waiters and lets them check their own.
    cv_.notify_all();
  }
  // n is a total since the window was made, not a number still to come. RunPaho and RunMosquitto
  // each make a new Window, so waiting for `messages` means that the last one of this run is done.
  void WaitAcked(long n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return acked_ >= n; });
  }
  void Reset() { acked_ = 0; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int size_;
  int inflight_ = 0;
  long acked_ = 0;
};

// Totals for a whole run; main divides them by the number of messages.
struct Result {
  double clientUs = 0, brokerUs = 0, seconds = 0;
};

// ---- Paho MQTTAsync ----

Result RunPaho(const Broker& broker, int messages, size_t payloadSize, int windowSize) {
  const std::string uri = "tcp://127.0.0.1:" + std::to_string(broker.port());
  MQTTAsync client = nullptr;
  MQTTAsync_createOptions create = MQTTAsync_createOptions_initializer5;
  if (MQTTAsync_createWithOptions(&client, uri.c_str(), "bench-paho", MQTTCLIENT_PERSISTENCE_NONE,
                                  nullptr, &create) != MQTTASYNC_SUCCESS)
    throw std::runtime_error("cannot create the Paho client");
  Window window(windowSize);
  std::mutex mu;
  std::condition_variable cv;
  bool connected = false;
  MQTTAsync_connectOptions opts = MQTTAsync_connectOptions_initializer5;
  opts.cleanstart = 1;
  opts.keepAliveInterval = 30;
  // The same number as in Window, so that the library's own limit and the one kept here agree.
  opts.maxInflight = windowSize;
  struct Ctx {
    std::mutex* mu;
    std::condition_variable* cv;
    bool* connected;
  } ctx{&mu, &cv, &connected};
  opts.context = &ctx;
  // The callbacks are plain function pointers, so the lambdas capture nothing and reach the locals
  // through the context pointer. An MQTT 5 client reports through the callbacks whose names end in
  // 5.
  opts.onSuccess5 = [](void* c, MQTTAsync_successData5*) {
    auto* x = static_cast<Ctx*>(c);
    std::lock_guard<std::mutex> lock(*x->mu);
    *x->connected = true;
    x->cv->notify_all();
  };
  // Does not wake the waiter: `connected` stays false, and the wait below ends in its timeout
  // after 10 s.
  opts.onFailure5 = [](void*, MQTTAsync_failureData5*) {
    std::fprintf(stderr, "paho: connect failed\n");
  };
  MQTTAsync_connect(client, &opts);
  {
    std::unique_lock<std::mutex> lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return connected; }))
      throw std::runtime_error("paho did not connect");
  }
  const std::string payload(payloadSize, 'x');
  // Read only once connected, so that creating the client and the handshake stay out of the
  // figures.
  const double cpu0 = ProcessCpuUs(), broker0 = BrokerCpuUs(broker);
  const auto t0 = Clock::now();
  for (int i = 0; i < messages; ++i) {
    window.Acquire();
    MQTTAsync_message msg = MQTTAsync_message_initializer;
    msg.payload = const_cast<char*>(payload.data());
    msg.payloadlen = static_cast<int>(payload.size());
    msg.qos = 1;
    MQTTAsync_responseOptions ro = MQTTAsync_responseOptions_initializer;
    ro.context = &window;
    // At QoS 1 success is reported when the broker's PUBACK has arrived, not when the bytes were
    // written, so the window counts acknowledged messages.
    ro.onSuccess5 = [](void* c, MQTTAsync_successData5*) { static_cast<Window*>(c)->Release(); };
    // A failed message gives back its slot too; otherwise Acquire or WaitAcked would wait for it
    // forever.
    ro.onFailure5 = [](void* c, MQTTAsync_failureData5*) { static_cast<Window*>(c)->Release(); };
    const int rc = MQTTAsync_sendMessage(client, "bench/paho", &msg, &ro);
    if (rc != MQTTASYNC_SUCCESS) throw std::runtime_error("paho: send failed");
  }
  window.WaitAcked(messages);
  Result r;
  // All three readings are taken before the disconnect, which keeps the teardown and its sleep out
  // of the result.
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.clientUs = ProcessCpuUs() - cpu0;
  r.brokerUs = BrokerCpuUs(broker) - broker0;
  MQTTAsync_disconnectOptions dis = MQTTAsync_disconnectOptions_initializer5;
  dis.timeout = 1000;
  MQTTAsync_disconnect(client, &dis);
  // The disconnect is asynchronous: the pause gives the library's threads time to send it before
  // the client is destroyed.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  MQTTAsync_destroy(&client);
  return r;
}

// ---- libmosquitto ----

Result RunMosquitto(const Broker& broker, int messages, size_t payloadSize, int windowSize) {
  Window window(windowSize);
  mosquitto* mosq = mosquitto_new("bench-mosquitto", true, &window);
  if (mosq == nullptr) throw std::runtime_error("cannot create the libmosquitto client");
  mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_int_option(mosq, MOSQ_OPT_SEND_MAXIMUM, windowSize);
  std::mutex mu;
  std::condition_variable cv;
  bool connected = false;
  struct Ctx {
    Window* window;
    std::mutex* mu;
    std::condition_variable* cv;
    bool* connected;
  } ctx{&window, &mu, &cv, &connected};
  // Replaces the window given to mosquitto_new, as the callbacks cast their pointer to Ctx. It has
  // to happen before the network thread starts and can call them.
  mosquitto_user_data_set(mosq, &ctx);
  mosquitto_connect_callback_set(mosq, [](mosquitto*, void* c, int rc) {
    auto* x = static_cast<Ctx*>(c);
    if (rc != 0) std::fprintf(stderr, "libmosquitto: connect refused: %d\n", rc);
    std::lock_guard<std::mutex> lock(*x->mu);
    *x->connected = rc == 0;
    x->cv->notify_all();
  });
  mosquitto_publish_callback_set(
      mosq, [](mosquitto*, void* c, int) { static_cast<Ctx*>(c)->window->Release(); });
  if (mosquitto_connect_async(mosq, "127.0.0.1", broker.port(), 30) != MOSQ_ERR_SUCCESS)
    throw std::runtime_error("libmosquitto: connect failed");
  // mosquitto_connect_async leaves the handshake to this thread, which also reads the
  // acknowledgements and calls the callbacks.
  mosquitto_loop_start(mosq);
  {
    std::unique_lock<std::mutex> lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return connected; }))
      throw std::runtime_error("libmosquitto did not connect");
  }
  const std::string payload(payloadSize, 'x');
  const double cpu0 = ProcessCpuUs(), broker0 = BrokerCpuUs(broker);
  const auto t0 = Clock::now();
  for (int i = 0; i < messages; ++i) {
    window.Acquire();
    // No message id is asked for (the first nullptr), since the window only counts
    // acknowledgements and never matches them to messages.
    const int rc =
        mosquitto_publish_v5(mosq, nullptr, "bench/mosquitto", static_cast<int>(payload.size()),
                             payload.data(), 1, false, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) throw std::runtime_error("libmosquitto: publish failed");
  }
  window.WaitAcked(messages);
  Result r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.clientUs = ProcessCpuUs() - cpu0;
  r.brokerUs = BrokerCpuUs(broker) - broker0;
  mosquitto_disconnect(mosq);
  // With false this waits for the network thread to end by itself, which it does only after the
  // mosquitto_disconnect above.
  mosquitto_loop_stop(mosq, false);
  mosquitto_destroy(mosq);
  return r;
}

// ---- the gateway's sender ----

Result RunSender(const Broker& broker, int messages, size_t payloadSize, int windowSize) {
  gwtest::MemorySpool spool;
  gw::BrokerConfig b;
  b.servers.push_back({"127.0.0.1", broker.port()});
  b.clientId = "bench-sender";
  b.maxInflight = windowSize;
  gw::GatewayConfig g;
  g.id = "bench";
  g.topicPrefix = "bench";
  // The callback turns a stored record into a message. It passes the data on unchanged, so the
  // payload has the same size as in the other two runs.
  gw::Sender sender(b, g, "run", spool,
                    [](const gw::SpoolRecord& r, std::string& topic, std::string& payload) {
                      topic = "bench/sender";
                      payload = r.data;
                    });
  sender.Start();
  // Polls for up to 1000 x 10 ms = 10 s, the same limit as for the other clients.
  for (int i = 0; i < 1000 && !sender.Stats().connected; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!sender.Stats().connected) throw std::runtime_error("the sender did not connect");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // its status message
  std::vector<gw::SpoolRecord> records(messages);
  for (auto& r : records) {
    r.meta.events = 1;
    r.data.assign(payloadSize, 'x');
  }
  const double cpu0 = ProcessCpuUs(), broker0 = BrokerCpuUs(broker);
  const auto t0 = Clock::now();
  spool.Append(records);
  // Compares an id with a count, and so relies on the new spool numbering its records from 1. The
  // CPU time of this polling is part of clientUs.
  while (spool.AckedThrough() < static_cast<uint64_t>(messages))
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  Result r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.clientUs = ProcessCpuUs() - cpu0;
  r.brokerUs = BrokerCpuUs(broker) - broker0;
  sender.Stop(Clock::now() + std::chrono::seconds(2));
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int messages = 20000;
  int repeat = 3;
  // Options come in pairs of name and value; a last name without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--messages") == 0) messages = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::atoi(argv[i + 1]);
  }
  mosquitto_lib_init();
  // As the gateway's tests run mosquitto, without a store: no limit of its
  // own on messages in flight, so that the window is the client's.
  Broker broker(gwtest::BrokerOptions(false, gwtest::BrokerOptions::Save::kOnStop));
  std::printf("QoS 1, MQTT 5, %d messages per run, best of %d; loopback mosquitto\n", messages,
              repeat);
  std::printf("%-13s %7s %6s %14s %12s %14s\n", "client", "payload", "window", "client us/msg",
              "msgs/s", "broker us/msg");
  for (size_t payload : {size_t{300}, size_t{4096}}) {
    for (int window : {20, 100}) {
      for (int which = 0; which < 3; ++which) {
        Result best;
        for (int k = 0; k < repeat; ++k) {
          const Result r = which == 0   ? RunPaho(broker, messages, payload, window)
                           : which == 1 ? RunMosquitto(broker, messages, payload, window)
                                        : RunSender(broker, messages, payload, window);
          // The run with the least client CPU is kept whole, so the rate and the broker's CPU in a
          // row belong to that same run and need not be the best seen.
          if (k == 0 || r.clientUs < best.clientUs) best = r;
        }
        std::printf("%-13s %7zu %6d %14.2f %12.0f %14.2f\n",
                    which == 0 ? "paho-async" : which == 1 ? "libmosquitto" : "gw::Sender", payload, window,
                    best.clientUs / messages, messages / best.seconds, best.brokerUs / messages);
        std::fflush(stdout);
      }
    }
  }
  mosquitto_lib_cleanup();
  return 0;
}
