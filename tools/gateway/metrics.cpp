// Implements the metrics text: one family per quantity, the per-reader
// ones labelled by reader (label values escaped as the format requires).
#include "metrics.h"

#include <httplib.h>

#include <sstream>

#include "gateway.h"
#include "http_server.h"

namespace gw {

namespace {

std::string Label(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

void Family(std::ostringstream& o, const char* name, const char* type, const char* help) {
  o << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
}

}  // namespace

std::string RenderMetrics(Gateway& gateway) {
  const std::vector<ReaderStatus> readers = gateway.state().Snapshot();
  const PublisherStats p = gateway.publisher().Stats();
  std::ostringstream o;
  Family(o, "uhf_gateway_reads_per_second", "gauge", "Tag reads per second over the last second.");
  for (const auto& r : readers)
    o << "uhf_gateway_reads_per_second{reader=\"" << Label(r.name) << "\"} " << r.readsPerSecond << '\n';
  Family(o, "uhf_gateway_reads_total", "counter", "Tag reads since the gateway started.");
  for (const auto& r : readers)
    o << "uhf_gateway_reads_total{reader=\"" << Label(r.name) << "\"} " << r.reads << '\n';
  Family(o, "uhf_gateway_reconnects_total", "counter", "Times a reader was connected again after a failure.");
  for (const auto& r : readers)
    o << "uhf_gateway_reconnects_total{reader=\"" << Label(r.name) << "\"} " << r.reconnects << '\n';
  Family(o, "uhf_gateway_reader_up", "gauge", "1 while the reader is reading.");
  for (const auto& r : readers)
    o << "uhf_gateway_reader_up{reader=\"" << Label(r.name) << "\"} "
      << (r.state == ReaderState::kReading ? 1 : 0) << '\n';
  Family(o, "uhf_gateway_broker_connected", "gauge", "1 while connected to the broker.");
  o << "uhf_gateway_broker_connected " << (p.connected ? 1 : 0) << '\n';
  Family(o, "uhf_gateway_events_buffered", "gauge", "Messages taken and not yet acknowledged by the broker.");
  o << "uhf_gateway_events_buffered " << p.buffered << '\n';
  Family(o, "uhf_gateway_events_published_total", "counter", "Messages taken into the client's buffer.");
  o << "uhf_gateway_events_published_total " << p.published << '\n';
  Family(o, "uhf_gateway_events_delivered_total", "counter", "Messages acknowledged by the broker.");
  o << "uhf_gateway_events_delivered_total " << p.delivered << '\n';
  Family(o, "uhf_gateway_events_dropped_total", "counter", "Messages refused because the buffer was full.");
  o << "uhf_gateway_events_dropped_total " << p.dropped << '\n';
  Family(o, "uhf_gateway_broker_connect_failures_total", "counter", "Failed connection attempts to the broker.");
  o << "uhf_gateway_broker_connect_failures_total " << p.connectFailures << '\n';
  Family(o, "uhf_gateway_publish_latency_seconds", "histogram",
         "Time from taking a message to the broker's acknowledgement.");
  for (size_t i = 0; i < p.latencyBounds.size(); ++i)
    o << "uhf_gateway_publish_latency_seconds_bucket{le=\"" << p.latencyBounds[i] << "\"} "
      << p.latencyBuckets[i] << '\n';
  o << "uhf_gateway_publish_latency_seconds_bucket{le=\"+Inf\"} " << p.latencyCount << '\n';
  o << "uhf_gateway_publish_latency_seconds_sum " << p.latencySum << '\n';
  o << "uhf_gateway_publish_latency_seconds_count " << p.latencyCount << '\n';
  return o.str();
}

void AddMetricsRoute(HttpServer& server, Gateway& gateway) {
  server.server().Get("/metrics", [&gateway](const httplib::Request&, httplib::Response& res) {
    res.set_content(RenderMetrics(gateway), "text/plain; version=0.0.4; charset=utf-8");
  });
}

}  // namespace gw
