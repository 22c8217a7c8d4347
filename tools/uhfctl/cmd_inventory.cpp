// inventory: runs the reader's continuous inventory for a while and shows
// the tags it sees: a live table on a terminal, one JSON object per report
// with --json, and a summary at the end.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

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
  Json row = Json::Object();
  row.Set("uii", Hex(t.uii));
  row.Set("uiiText", UiiText(t.uii));
  row.Set("reads", static_cast<unsigned long long>(t.reads));
  row.Set("first", Json(t.first));
  row.Set("last", Json(t.last));
  row.Set("pc", HexWord(t.reportWord));
  row.Set("rssi", t.reportByte1);
  row.Set("antenna", t.reportByte2);
  AddEpcUri(row, t.reportWord, t.uii);
  return row;
}

// In JSON the text column is left out.
Json TagJson(const TagSeen& t) {
  Json row = Json::Object();
  const Json full = TagRow(t);
  for (const auto& m : full.Members()) {
    if (m.first != "uiiText") row.Set(m.first, m.second);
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

int RunInventory(Session& s, const InventoryArgs& a) {
  const TagFamily& fam = a.gb ? GbFamily() : IsoFamily();
  InterruptScope interrupt;
  const Clock::time_point start = Clock::now();
  int32_t r = fam.inventoryStart(s.h, a.option, a.param);
  if (r != UHF_RFID_OK) return s.out.Fail("InventoryContinue", r);

  std::vector<TagSeen> tags;  // in the order first seen
  std::map<std::vector<uint8_t>, size_t> index;
  uint64_t reads = 0, malformed = 0;
  int32_t fatal = UHF_RFID_OK;
  int status = kExitOk;
  LiveTable live(s.out.out());
  const bool drawLive = !s.out.json() && live.enabled();

  for (;;) {
    const double elapsed = Seconds(Clock::now() - start);
    if (InterruptScope::Requested()) break;
    if (a.durationS > 0 && elapsed >= a.durationS) break;
    if (a.stopAfter > 0 && tags.size() >= a.stopAfter) break;
    uint16_t wait = std::max<uint16_t>(a.fetchTimeoutMs, 1);
    if (a.durationS > 0) {
      const double left = (a.durationS - elapsed) * 1000.0;
      wait = static_cast<uint16_t>(std::max(1.0, std::min<double>(wait, left)));
    }
    UHF_RFID_TagUii rec{};
    r = fam.getTagUii(s.h, &rec, wait);
    const double at = Seconds(Clock::now() - start);
    if (r == UHF_RFID_OK) {
      ++reads;
      std::vector<uint8_t> uii(rec.uii, rec.uii + rec.uiiLen);
      auto it = index.find(uii);
      if (it == index.end()) {
        it = index.emplace(uii, tags.size()).first;
        TagSeen t;
        t.uii = uii;
        t.first = at;
        tags.push_back(t);
      }
      TagSeen& t = tags[it->second];
      ++t.reads;
      t.last = at;
      t.reportWord = rec.reportWord;
      t.reportByte1 = rec.reportByte1;
      t.reportByte2 = rec.reportByte2;
      if (s.out.json()) {
        Json j = Json::Object();
        j.Set("type", "read");
        j.Set("t", Json(at));
        j.Set("uii", Hex(uii));
        j.Set("pc", HexWord(rec.reportWord));
        j.Set("rssi", rec.reportByte1);
        j.Set("antenna", rec.reportByte2);
        AddEpcUri(j, rec.reportWord, uii);
        j.Set("reads", static_cast<unsigned long long>(t.reads));
        j.Set("new", t.reads == 1);
        s.out.JsonLine(j);
      }
      if (drawLive) live.Draw(tags, reads, at, false);
    } else if (r == UHF_RFID_ERR_TIMEOUT) {
      if (drawLive) live.Draw(tags, reads, at, false);
    } else if (r == UHF_RFID_ERR_RESPONSE) {
      // A malformed report; the library has discarded the input behind it.
      ++malformed;
    } else if (r < 0 && r != UHF_RFID_ERR_PARAM) {
      fatal = r;
      break;
    } else {
      // A one-byte status frame from the reader: shown, and the inventory
      // goes on.
      s.out.Warn("the reader reported " + DescribeResult(r));
    }
  }
  const double elapsed = Seconds(Clock::now() - start);

  if (fatal != UHF_RFID_OK) status = s.out.Fail("GetTagUii", fatal);
  r = fam.inventoryStop(s.h, a.stopTimeoutMs);
  if (r != UHF_RFID_OK) status = s.out.Fail("InventoryStop", r);

  const double rate = elapsed > 0 ? static_cast<double>(reads) / elapsed : 0;
  if (s.out.json()) {
    Json sum = Json::Object();
    sum.Set("type", "summary");
    sum.Set("family", fam.name);
    sum.Set("tags", static_cast<unsigned long long>(tags.size()));
    sum.Set("reads", static_cast<unsigned long long>(reads));
    sum.Set("malformed", static_cast<unsigned long long>(malformed));
    sum.Set("seconds", Json(elapsed));
    sum.Set("readsPerSecond", Json(rate));
    sum.Set("interrupted", InterruptScope::Requested());
    Json list = Json::Array();
    for (const TagSeen& t : tags) list.Push(TagJson(t));
    sum.Set("uiis", list);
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
                       " reads in " + Fixed(elapsed, 2) + " s: " + Fixed(rate, 1) + " reads/s";
    if (malformed) line += ", " + std::to_string(malformed) + " malformed reports";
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
  cmd->add_option("--duration", args.durationS, "seconds to run (default: until Ctrl-C)")
      ->check(CLI::PositiveNumber)
      ->type_name("S");
  AddNumber(cmd, "--stop-after", &args.stopAfter, "stop once this many different tags are seen");
  AddNumber(cmd, "--option", &args.option, "the reader's inventory option byte (default 0)");
  AddNumber(cmd, "--param", &args.param, "the reader's 32-bit inventory parameter (default 0)");
  AddNumber(cmd, "--fetch-timeout", &args.fetchTimeoutMs,
            "wait per report fetch in ms (default 100)");
  AddDecodeFlag(cmd);
  tool.Bind(cmd, [](Session& s) { return RunInventory(s, args); });
}

}  // namespace uhfctl
