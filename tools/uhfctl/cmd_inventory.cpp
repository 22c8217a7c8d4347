// inventory: runs the reader's continuous inventory for a while and shows
// the tags it sees: a live table on a terminal, one JSON object per report
// with --json, and a summary at the end.
//
// A damaged report (bad CRC, malformed) is counted and skipped.  A reader
// that stops reporting is noticed: after --silence ms without a report the
// tool asks the reader something small.  No answer means the reader is gone;
// an answer while its inventory still runs means an empty field, and the
// inventory goes on; an answer from a reader whose inventory has ended (a
// reboot ends it) means no report will come.  A reader gone, an ended
// inventory or a failed link is an outage: the run stops with a failure, or
// with --reconnect the tool reopens the link, starts the inventory again
// and goes on.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "epc_view.h"
#include "tags.h"
#include "tool.h"

namespace uhfctl {

namespace {

using Clock = std::chrono::steady_clock;

struct InventoryArgs {
  bool gb = false;
  double durationS = 0;    // 0: until Ctrl-C
  uint32_t stopAfter = 0;  // 0: no limit
  uint8_t option = 0;
  uint32_t param = 0;
  uint16_t fetchTimeoutMs = 100;
  uint16_t stopTimeoutMs = 2000;
  uint32_t silenceMs = 2000;  // 0: never look for a silent reader
  bool reconnect = false;
};

struct TagSeen {
  std::vector<uint8_t> uii;
  uint64_t reads = 0;
  double first = 0, last = 0;  // seconds since the start
  uint16_t reportWord = 0;
  uint8_t reportByte1 = 0, reportByte2 = 0;  // of the last read
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Fixed(double v, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

const std::vector<Column> kColumns = {
    {"uiiText", "UII"}, {"reads", "READS"}, {"first", "FIRST S"}, {"last", "LAST S"},
    {"pc", "PC"},       {"rssi", "RSSI"},   {"antenna", "ANT"},
};

// The report word and bytes are the reader's; this reader sends the tag's
// PC word, the RSSI and the antenna in them.
Json TagRow(const TagSeen& t) {
  Json row = Json::object();
  row["uii"] = Hex(t.uii);
  row["uiiText"] = UiiText(t.uii);
  row["reads"] = static_cast<unsigned long long>(t.reads);
  row["first"] = Fixed3(t.first);
  row["last"] = Fixed3(t.last);
  row["pc"] = HexWord(t.reportWord);
  row["rssi"] = t.reportByte1;
  row["antenna"] = t.reportByte2;
  AddEpcUri(row, t.reportWord, t.uii);
  return row;
}

// In JSON the text column is left out.
Json TagJson(const TagSeen& t) {
  Json row = Json::object();
  const Json full = TagRow(t);
  for (const auto& m : full.items()) {
    if (m.key() != "uiiText") row[m.key()] = m.value();
  }
  return row;
}

// The live table on a terminal: redrawn in place, at most ten times a
// second.
class LiveTable {
 public:
  explicit LiveTable(FILE* out) : out_(out), enabled_(isatty(fileno(out)) != 0) {}
  void Draw(const std::vector<TagSeen>& tags, uint64_t reads, double elapsed, bool force) {
    if (!enabled_) return;
    const auto now = Clock::now();
    if (!force && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    std::vector<Json> rows;
    for (const TagSeen& t : tags) rows.push_back(TagRow(t));
    std::string text = FormatTable(WithEpcColumn(kColumns), rows);
    text += std::to_string(tags.size()) + " tags, " + std::to_string(reads) + " reads, " +
            Fixed(elapsed, 1) + " s (Ctrl-C stops)\n";
    if (lines_ > 0) std::fprintf(out_, "\033[%dA", lines_);
    std::fputs("\033[J", out_);
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
    lines_ = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
  bool enabled() const { return enabled_; }

 private:
  FILE* out_;
  bool enabled_;
  int lines_ = 0;
  Clock::time_point lastDraw_{};
};

// The library's inventory loop does the work: it skips and counts damaged
// reports, and after --silence ms without a report asks whether the reader
// still answers and still runs the inventory (one that runs in an empty
// field is started again and goes on).  What ends it early is an outage
// here: the end of the run, or with --reconnect a new link and a new
// inventory, until the time is up.
int RunInventory(Session& s, const InventoryArgs& a) {
  const TagFamily& fam = a.gb ? GbFamily() : IsoFamily();
  InterruptScope interrupt;
  const Clock::time_point start = Clock::now();

  std::vector<TagSeen> tags;  // in the order first seen
  std::map<std::vector<uint8_t>, size_t> index;
  uint64_t reads = 0, malformed = 0, crcErrors = 0, outages = 0;
  uint64_t restarts = 0;  // silent inventories that still ran, started again
  // The inventories' own time, from each start to the moment it was asked
  // to end: the rate leaves out the stop and the reconnections.
  std::chrono::milliseconds inventoryTime{0};
  int status = kExitOk;
  Clock::time_point lastReport = start;
  LiveTable live(s.out.out());
  const bool drawLive = !s.out.json() && live.enabled();
  auto timeUp = [&] {
    return InterruptScope::Requested() ||
           (a.durationS > 0 && Seconds(Clock::now() - start) >= a.durationS);
  };

  uhf::InventoryOptions o;
  o.gb = a.gb;
  o.option = a.option;
  o.param = a.param;
  o.fetchWait = std::chrono::milliseconds(std::max<uint16_t>(a.fetchTimeoutMs, 1));
  o.stopTimeout = std::chrono::milliseconds(a.stopTimeoutMs);
  o.silenceLimit = std::chrono::milliseconds(a.silenceMs);
  o.onStatus = [&](int32_t code) {
    // A one-byte status frame from the reader: shown, and the inventory
    // goes on.
    s.out.Warn("the reader reported " + DescribeResult(code));
  };
  o.onIdle = [&] {
    if (InterruptScope::Requested()) s.reader->StopInventory();
    if (drawLive) live.Draw(tags, reads, Seconds(Clock::now() - start), false);
  };
  // An outage lasts until a report comes again, however many
  // reconnections that takes.
  bool inOutage = false;
  auto onTag = [&](const uhf::TagRead& rec) {
    const Clock::time_point now = Clock::now();
    const double at = Seconds(now - start);
    lastReport = now;
    inOutage = false;
    ++reads;
    auto it = index.find(rec.uii);
    if (it == index.end()) {
      it = index.emplace(rec.uii, tags.size()).first;
      TagSeen t;
      t.uii = rec.uii;
      t.first = at;
      tags.push_back(t);
    }
    TagSeen& t = tags[it->second];
    ++t.reads;
    t.last = at;
    t.reportWord = rec.pc;
    t.reportByte1 = rec.rssi;
    t.reportByte2 = rec.antenna;
    if (s.out.json()) {
      Json j = Json::object();
      j["type"] = "read";
      j["t"] = Fixed3(at);
      j["uii"] = Hex(rec.uii);
      j["pc"] = HexWord(rec.pc);
      j["rssi"] = rec.rssi;
      j["antenna"] = rec.antenna;
      AddEpcUri(j, rec.pc, rec.uii);
      j["reads"] = static_cast<unsigned long long>(t.reads);
      j["new"] = t.reads == 1;
      s.out.JsonLine(j);
    }
    if (drawLive) live.Draw(tags, reads, at, false);
    if (InterruptScope::Requested()) return false;
    return a.stopAfter == 0 || tags.size() < a.stopAfter;
  };

  for (;;) {
    if (a.durationS > 0) {
      const double left = a.durationS - Seconds(Clock::now() - start);
      o.duration = std::chrono::milliseconds(
          static_cast<int64_t>(std::max(1.0, std::ceil(left * 1000.0))));
    }
    std::error_code ec;
    const uhf::InventoryStats stats = s.reader->Inventory(o, onTag, ec);
    crcErrors += stats.crcErrors;
    malformed += stats.malformed;
    restarts += stats.restarts;
    inventoryTime += stats.elapsed;
    if (!ec) break;
    const int32_t r = ec.value();
    const std::string quiet =
        "no tag report for " + Fixed(Seconds(Clock::now() - lastReport), 1) + " s";
    std::string what;
    switch (stats.end) {
      case uhf::InventoryEnd::kReaderSilent:
        what = quiet + " and the reader does not answer (" + DescribeResult(r) + ")";
        break;
      case uhf::InventoryEnd::kInventoryEnded:
        what = quiet +
               " although the reader answers: its inventory has ended (did the reader reboot?)";
        break;
      case uhf::InventoryEnd::kLinkFailed:
        what = "the link to the reader failed: " + DescribeResult(r);
        break;
      case uhf::InventoryEnd::kStartFailed:
      case uhf::InventoryEnd::kNotStarted:
        // Once the link is back, a start that fails is the outage going on.
        if (inOutage) what = "the inventory did not start again: " + DescribeResult(r);
        break;
      default:
        break;
    }
    if (what.empty()) {
      const char* operation = stats.end == uhf::InventoryEnd::kStartFailed ||
                                      stats.end == uhf::InventoryEnd::kNotStarted
                                  ? "InventoryContinue"
                              : stats.end == uhf::InventoryEnd::kStopFailed ? "InventoryStop"
                                                                            : "GetTagUii";
      status = s.out.Fail(operation, r);
      break;
    }
    if (!a.reconnect) {
      ++outages;
      s.out.Error(what + " (--reconnect reopens the link and goes on)");
      status = kExitFailure;
      break;
    }
    if (inOutage) {
      // The link came back but failed again before any report: not so fast.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } else {
      ++outages;
      inOutage = true;
      s.out.Warn(what + "; reconnecting");
    }
    bool reopened = false;
    while (!timeUp()) {
      if (s.Reconnect() == kExitOk) {
        reopened = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!reopened) break;
    lastReport = Clock::now();
  }
  const double elapsed = Seconds(Clock::now() - start);
  const double readingS = Seconds(inventoryTime);
  const double rate = readingS > 0 ? static_cast<double>(reads) / readingS : 0;
  const uint64_t damaged = crcErrors + malformed;
  if (s.out.json()) {
    Json sum = Json::object();
    sum["type"] = "summary";
    sum["family"] = fam.name;
    sum["tags"] = static_cast<unsigned long long>(tags.size());
    sum["reads"] = static_cast<unsigned long long>(reads);
    sum["damaged"] = static_cast<unsigned long long>(damaged);
    sum["crcErrors"] = static_cast<unsigned long long>(crcErrors);
    sum["malformed"] = static_cast<unsigned long long>(malformed);
    sum["outages"] = static_cast<unsigned long long>(outages);
    sum["restarts"] = static_cast<unsigned long long>(restarts);
    sum["seconds"] = Fixed3(elapsed);
    sum["inventorySeconds"] = Fixed3(readingS);
    sum["readsPerSecond"] = Fixed3(rate);
    sum["interrupted"] = InterruptScope::Requested();
    Json list = Json::array();
    for (const TagSeen& t : tags) list.push_back(TagJson(t));
    sum["uiis"] = list;
    s.out.JsonLine(sum);
  } else {
    if (drawLive) {
      live.Draw(tags, reads, elapsed, true);
    } else {
      std::vector<Json> rows;
      for (const TagSeen& t : tags) rows.push_back(TagRow(t));
      std::fputs(FormatTable(WithEpcColumn(kColumns), rows).c_str(), s.out.out());
    }
    std::string line = std::to_string(tags.size()) + " unique tags, " + std::to_string(reads) +
                       " reads in " + Fixed(readingS, 2) + " s: " + Fixed(rate, 1) + " reads/s";
    if (damaged) {
      line += ", " + std::to_string(damaged) + " damaged reports skipped (" +
              std::to_string(crcErrors) + " CRC, " + std::to_string(malformed) + " malformed)";
    }
    if (outages) line += ", " + std::to_string(outages) + (outages == 1 ? " outage" : " outages");
    if (restarts) {
      line += ", started again " + std::to_string(restarts) +
              (restarts == 1 ? " time" : " times") + " after a silence";
    }
    s.out.TextLine(line);
  }
  return status;
}

}  // namespace

void RegisterInventoryCommands(Tool& tool) {
  static InventoryArgs args;
  CLI::App* cmd = tool.app.add_subcommand(
      "inventory",
      "run a continuous inventory and show the tags seen (read counts, first and last "
      "seen); stops after --duration, --stop-after or Ctrl-C");
  cmd->add_flag("--gb", args.gb, "GB air interface (default ISO 18000-63)");
  cmd->add_option_function<std::string>(
         "--duration",
         [](const std::string& text) {
           char* end = nullptr;
           const double v = std::strtod(text.c_str(), &end);
           // Up to a year; more is a typing error, not a plan.
           if (text.empty() || *end != '\0' || !(v > 0) || v > 366 * 86400.0) {
             throw CLI::ValidationError("--duration", "'" + text +
                                                          "' is not a number of seconds above 0 "
                                                          "(such as 5 or 0.5)");
           }
           args.durationS = v;
         },
         "seconds to run (default: until Ctrl-C)")
      ->type_name("S");
  AddNumber(cmd, "--stop-after", &args.stopAfter, "stop once this many different tags are seen")
      ->check(CLI::Validator(
          [](std::string& text) {
            auto v = ParseUnsigned(text, 0xFFFFFFFF);
            return v && *v == 0 ? std::string(
                                      "give 1 or more tags (without --stop-after the inventory "
                                      "runs until --duration or Ctrl-C)")
                                : std::string();
          },
          "N"));
  AddNumber(cmd, "--option", &args.option, "the reader's inventory option byte (default 0)");
  AddNumber(cmd, "--param", &args.param, "the reader's 32-bit inventory parameter (default 0)");
  AddNumber(cmd, "--fetch-timeout", &args.fetchTimeoutMs,
            "wait per report fetch in ms (default 100)");
  AddNumber(cmd, "--silence", &args.silenceMs,
            "ms without a report after which the tool checks that the reader still answers "
            "and still runs the inventory (default 2000; 0: never)");
  cmd->add_flag("--reconnect", args.reconnect,
                "when the reader stops answering or reporting, reopen the link, start the "
                "inventory again and go on (the summary counts the outages)");
  AddDecodeFlag(cmd);
  tool.Bind(cmd, [](Session& s) { return RunInventory(s, args); });
}

}  // namespace uhfctl
