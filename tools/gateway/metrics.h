// The Prometheus endpoint: /metrics in the text exposition format, built
// from the reader table and the publisher's counters at each scrape.
#pragma once

#include <string>

namespace gw {

class Gateway;
class HttpServer;

std::string RenderMetrics(Gateway& gateway);
// Adds GET /metrics to the server.
void AddMetricsRoute(HttpServer& server, Gateway& gateway);

}  // namespace gw
