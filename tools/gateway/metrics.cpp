// Implements the metrics text: one family per quantity, the per-reader
// ones labelled by reader (label values escaped as the format requires).
#include "metrics.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "gateway.h"
#include "http_server.h"

namespace gw {

namespace {

// Builds the whole metrics page as one string and serves it over HTTP. RenderMetrics first copies
// the reader table and the pipeline's figures and reads the clock once, then writes each family
// from those copies into one stream. The small helpers keep the format's order, a family's header
// and then its samples, and escape reader names. AddMetricsRoute runs the rendering anew for each
// request, so no text is kept between scrapes.
std::string Label(const std::string& value) {
  std::string out;
  for (char c : value) {
    // The backslash needs escaping as much as the quote: a name ending in one would otherwise
    // escape the closing quote of the label.
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      // A raw line feed would end the sample in the middle of its label, so it becomes a backslash
      // followed by the letter n.
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// The header must stand once, directly before the family's samples, so callers write those right
// after this returns. The help text goes out unescaped and must hold no line feed or backslash.
void Family(std::ostringstream& o, const char* name, const char* type, const char* help) {
  o << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
}

// A family of one sample without labels.
template <typename T>
void Single(std::ostringstream& o, const char* name, const char* type, const char* help,
            const T& value) {
  Family(o, name, type, help);
  // The stream's default format applies: integers come out in full, doubles with six significant
  // digits, so 1234567.8 reads 1.23457e+06.
  o << name << ' ' << value << '\n';
}

// The bucket counts are written as given, with no summing here, so the caller must pass cumulative
// ones. Bounds {0.1, 1} with buckets {2, 5, 6} and count 6 give 2 for 0.1, 5 for 1 and 6 for +Inf.
void Histogram(std::ostringstream& o, const char* name, const char* help,
               const std::vector<double>& bounds, const std::vector<uint64_t>& buckets,
               double sum, uint64_t count) {
  Family(o, name, "histogram", help);
  // Stops at the shorter vector, so a last bucket for values above the highest bound may be
  // present and is not read.
  for (size_t i = 0; i < bounds.size() && i < buckets.size(); ++i)
    o << name << "_bucket{le=\"" << bounds[i] << "\"} " << buckets[i] << '\n';
  // Taken from count rather than from a bucket, which keeps +Inf equal to _count as the format
  // demands.
  o << name << "_bucket{le=\"+Inf\"} " << count << '\n';
  o << name << "_sum " << sum << '\n';
  o << name << "_count " << count << '\n';
}

}  // namespace

std::string RenderMetrics(Gateway& gateway) {
  const std::vector<ReaderStatus> readers = gateway.state().Snapshot();
  const PipelineStats p = gateway.Pipeline();
  // s and b refer into p, the local copy, and do not outlive this call.
  const SpoolStats& s = p.spool;
  const SenderStats& b = p.sender;
  // Wall clock in milliseconds since the epoch, because it is compared with the spool's
  // oldestTimeMs below.
  const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  std::ostringstream o;
  // value is a callable that picks the figure out of one reader's status. With no readers the
  // family still gets its header.
  auto perReader = [&](const char* name, const char* type, const char* help, auto value) {
    Family(o, name, type, help);
    for (const auto& r : readers) o << name << "{reader=\"" << Label(r.name) << "\"} " << value(r) << '\n';
  };
  perReader("uhf_gateway_reads_per_second", "gauge", "Tag reads per second over the last second.",
            [](const ReaderStatus& r) { return r.readsPerSecond; });
  perReader("uhf_gateway_reads_total", "counter", "Tag reads since the gateway started.",
            [](const ReaderStatus& r) { return r.reads; });
  perReader("uhf_gateway_reader_events_total", "counter",
            "Events made (every read, or aggregated arrivals and departures) this run: the last seq.",
            [&](const ReaderStatus& r) {
              auto it = p.eventsByReader.find(r.name);
              // A reader without an entry reports 0 instead of dropping out of the family.
              return it == p.eventsByReader.end() ? 0 : it->second;
            });
  perReader("uhf_gateway_reader_events_lost_total", "counter",
            "Events lost to a full queue, a full spool, a disk error or a refusal of the broker since the start.",
            [&](const ReaderStatus& r) {
              auto it = p.lostByReader.find(r.name);
              return it == p.lostByReader.end() ? 0 : it->second;
            });
  perReader("uhf_gateway_reconnects_total", "counter",
            "Times a reader was connected again after a failure.",
            [](const ReaderStatus& r) { return r.reconnects; });
  perReader("uhf_gateway_reader_up", "gauge", "1 while the reader is reading.",
            [](const ReaderStatus& r) { return r.state == ReaderState::kReading ? 1 : 0; });

  Single(o, "uhf_gateway_queue_events", "gauge",
         "Events in the queue between the readers and the spool.", p.queueDepth);
  Single(o, "uhf_gateway_queue_capacity_events", "gauge", "The most events the queue holds.",
         p.queueCapacity);
  Single(o, "uhf_gateway_events_queued_total", "counter",
         "Events taken into the queue since the start.", p.queuedEvents);
  Single(o, "uhf_gateway_events_spooled_total", "counter",
         "Events written to the spool since the start.", s.appendedEvents);
  // The acknowledged count includes the refused events, so they are taken off: 100 acknowledged
  // with 3 refused gives 97 delivered.
  Single(o, "uhf_gateway_events_delivered_total", "counter",
         "Events acknowledged by the broker since the start (each once), less those it refused.",
         b.ackedEvents - b.refusedEvents);
  // One family with three samples that differ in the where label, so the header is written once
  // and the samples by hand. Their sum is the total loss.
  Family(o, "uhf_gateway_events_lost_total", "counter",
         "Events lost since the start: queue (the queue was full), spool (the spool's policy or a "
         "disk error), broker (in messages the broker refused for good).");
  o << "uhf_gateway_events_lost_total{where=\"queue\"} " << p.queueLost << '\n';
  o << "uhf_gateway_events_lost_total{where=\"spool\"} " << p.spoolLost << '\n';
  o << "uhf_gateway_events_lost_total{where=\"broker\"} " << p.brokerLost << '\n';
  Single(o, "uhf_gateway_spool_events", "gauge",
         "Events in the spool not yet acknowledged by the broker.", s.events);
  Single(o, "uhf_gateway_spool_records", "gauge",
         "Records (messages) in the spool not yet acknowledged.", s.records);
  Single(o, "uhf_gateway_spool_bytes", "gauge", "Bytes the spool holds on disk.", s.bytes);
  Single(o, "uhf_gateway_spool_max_bytes", "gauge", "The spool's bound ([spool] max_bytes).",
         p.maxBytes);
  Single(o, "uhf_gateway_spool_healthy", "gauge", "0 while the spool's disk refuses writes.",
         s.healthy ? 1 : 0);
  // Needs both a known time and a non-empty spool, or else the age is 0. The clamp keeps the age
  // from going negative when the wall clock is set back; 2500 ms becomes 2.5.
  Single(o, "uhf_gateway_spool_oldest_event_age_seconds", "gauge",
         "Age of the oldest event not yet acknowledged by the broker; 0 when none.",
         s.oldestTimeMs > 0 && s.events > 0 ? std::max<int64_t>(nowMs - s.oldestTimeMs, 0) / 1000.0
                                            : 0.0);
  Single(o, "uhf_gateway_spool_events_per_second", "gauge",
         "Events written to the spool per second, over the last second.", p.spoolRate);
  Single(o, "uhf_gateway_drain_events_per_second", "gauge",
         "Events acknowledged by the broker per second, over the last second.", p.drainRate);
  Histogram(o, "uhf_gateway_spool_write_seconds", "Time of one append of the writer's records.",
            s.latencyBounds, s.writeBuckets, s.writeSum, s.writeCount);
  Histogram(o, "uhf_gateway_spool_fsync_seconds", "Time of one fsync of the spool.", s.latencyBounds,
            s.fsyncBuckets, s.fsyncSum, s.fsyncCount);

  Single(o, "uhf_gateway_broker_connected", "gauge", "1 while connected to the broker.",
         b.connected ? 1 : 0);
  Single(o, "uhf_gateway_broker_seconds_since_ack", "gauge",
         "Seconds since the broker's last acknowledgement; -1 before the first.",
         b.secondsSinceAck);
  Single(o, "uhf_gateway_broker_connects_total", "counter", "Connections made to the broker.",
         b.connects);
  Single(o, "uhf_gateway_broker_connect_failures_total", "counter",
         "Failed connection attempts to the broker.", b.connectFailures);
  Single(o, "uhf_gateway_messages_sent_total", "counter",
         "Messages published (each a record of events), resends included.", b.sentMessages);
  Single(o, "uhf_gateway_messages_resent_total", "counter",
         "Messages published again after a reconnect.", b.resentMessages);
  Single(o, "uhf_gateway_messages_acked_total", "counter",
         "Messages acknowledged by the broker (each once).", b.ackedMessages);
  Single(o, "uhf_gateway_messages_inflight", "gauge", "Messages sent and not yet acknowledged.",
         b.inflight);
  Histogram(o, "uhf_gateway_delivery_lag_seconds",
            "Time from a message's oldest event to the broker's acknowledgement.", b.lagBounds,
            b.lagBuckets, b.lagSum, b.lagCount);
  return o.str();
}

// The handler keeps a reference to the gateway, so the gateway must outlive the server's handling
// of requests.
void AddMetricsRoute(HttpServer& server, Gateway& gateway) {
  server.server().Get("/metrics", [&gateway](const httplib::Request&, httplib::Response& res) {
    // The version in the content type is that of the text exposition format, not of the gateway.
    res.set_content(RenderMetrics(gateway), "text/plain; version=0.0.4; charset=utf-8");
  });
}

}  // namespace gw
