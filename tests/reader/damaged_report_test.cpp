// A damaged report costs itself and nothing else: the good reports that
// arrive behind it in the same read (one TCP segment, one fill of the
// serial buffer) are all delivered, by Reader::Inventory and by a
// ReaderGroup alike, and the damaged one is counted once.
//
// What the frame rules let a receiver know: a frame is damaged only when
// its CRC fails, which needs every byte its length byte claims.  A length
// byte that is itself damaged can claim the reports behind it; once the
// claimed bytes are in (or nothing more comes for a fetch wait) the search
// goes on from the byte after the damaged frame's start byte, so those
// reports are found where they lie.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "commands/tag_common.h"
#include "fake_device.h"
#include "reader/report_scan.h"
#include "reader_fixture.h"
#include "uhf_rfid/reader_group.hpp"

namespace {

using namespace std::chrono_literals;
using readertest::Bytes;
using readertest::Link;
using readertest::SimReader;

constexpr uint16_t kIsoInventory = 0x0001;

// An ISO inventory report [status, word (2), byte1, byte2, L, UII] of a
// 12-byte UII that ends in n (no 0xCF inside, so that no report holds the
// start of another).
Bytes Uii(uint8_t n) { return {0x30, 0x08, 0x33, 0xB2, 0xDD, 0xD9, 0x01, 0x40, 0, 0, 0, n}; }
Bytes ReportOf(const Bytes& uii) {
  Bytes payload = {0x00, 0x30, 0x00, 0x41, 0x01, static_cast<uint8_t>(uii.size())};
  payload.insert(payload.end(), uii.begin(), uii.end());
  return uhftest::Response(kIsoInventory, payload);
}
Bytes Report(uint8_t n) { return ReportOf(Uii(n)); }
// The same report with its length byte changed by delta and the CRC left
// as it was: a bit error in the length byte.
Bytes WithLength(const Bytes& frame, int delta) {
  Bytes f = frame;
  f[uhf::kOffLength] = static_cast<uint8_t>(f[uhf::kOffLength] + delta);
  return f;
}
// A good CRC over a report that breaks its length rule (L one too many).
Bytes Malformed(uint8_t n) {
  Bytes payload = {0x00, 0x30, 0x00, 0x41, 0x01, 13};
  const Bytes uii = Uii(n);
  payload.insert(payload.end(), uii.begin(), uii.end());
  return uhftest::Response(kIsoInventory, payload);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct Case {
  const char* name;
  Bytes bytes;               // all in one write of the reader
  std::set<uint8_t> good;    // the reports that must arrive
  size_t crcErrors;
  size_t malformed;
};

std::vector<Case> Cases() {
  return {
      {"a bad CRC between good reports",
       Cat({Report(1), uhftest::WithBadCrc(Report(2)), Report(3), Report(4), Report(5)}),
       {1, 3, 4, 5}, 1, 0},
      {"a bad CRC first", Cat({uhftest::WithBadCrc(Report(1)), Report(2), Report(3)}), {2, 3}, 1, 0},
      {"two bad CRCs in a row",
       Cat({Report(1), uhftest::WithBadCrc(Report(2)), uhftest::WithBadCrc(Report(3)), Report(4),
            Report(5)}),
       {1, 4, 5}, 2, 0},
      // Its claimed span ends inside the fourth report.
      {"a length byte that claims the next reports",
       Cat({Report(1), WithLength(Report(2), 30), Report(3), Report(4), Report(5)}),
       {1, 3, 4, 5}, 1, 0},
      {"a length byte short of the report",
       Cat({Report(1), WithLength(Report(2), -5), Report(3), Report(4)}), {1, 3, 4}, 1, 0},
      // 200 bytes claimed, never sent: after a fetch wait with nothing more
      // it is given up like a frame cut short, uncounted (its CRC was never
      // judged), and the reports it claimed are found.
      {"a length byte that claims more than ever comes",
       Cat({Report(1), WithLength(Report(2), 180), Report(3), Report(4)}), {1, 3, 4}, 0, 0},
      // Searched again from its second byte, it shows a header of its own
      // (which claims 39 bytes, into the next reports) whose CRC fails too:
      // what is left of the one damage, not counted again.
      {"a damaged report that holds a report's header",
       Cat({Report(1),
            uhftest::WithBadCrc(ReportOf({0xCF, 0x00, 0x00, 0x01, 0x20, 1, 2, 3, 4, 5, 6, 7})),
            Report(3), Report(4)}),
       {1, 3, 4}, 1, 0},
      {"a malformed report between good reports",
       Cat({Report(1), Malformed(2), Report(3), Report(4)}), {1, 3, 4}, 0, 1},
  };
}

// The parser alone, with the bytes cut into two reads at every place: a
// report or a damaged frame's claim that spans the reads is found alike.
// After the last read nothing more comes (GiveUpPartial, as after a fetch
// wait).
TEST(ReportScan, EveryCutOfTheBytesGivesTheSameReports) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    for (size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      SCOPED_TRACE("cut at " + std::to_string(cut));
      uhf::ReportScan scan(512);
      std::set<uint8_t> got;
      size_t crc = 0, malformed = 0;
      const auto take = [&] {
        for (;;) {
          const uhf::ReportScan::Found f = scan.Next(kIsoInventory, nullptr);
          if (f.kind == uhf::ReportScan::Found::Kind::kNone) break;
          if (f.kind == uhf::ReportScan::Found::Kind::kDamaged) {
            ++crc;
            continue;
          }
          UHF_RFID_TagUii rec{};
          const int32_t d =
              uhf::DecodeTagUii(uhf::kIsoFamily, f.frame + uhf::kOffPayload, f.frame[uhf::kOffLength], &rec);
          if (d == UHF_RFID_ERR_RESPONSE) {
            ++malformed;
          } else {
            ASSERT_EQ(d, UHF_RFID_OK);
            got.insert(rec.uii[rec.uiiLen - 1]);
          }
        }
        scan.Compact();
      };
      const auto feed = [&](size_t from, size_t to) {
        ASSERT_LE(to - from, scan.Room());
        std::copy(c.bytes.begin() + from, c.bytes.begin() + to, scan.Space());
        scan.Added(to - from);
        take();
      };
      feed(0, cut);
      feed(cut, c.bytes.size());
      while (scan.GiveUpPartial(nullptr)) take();
      EXPECT_EQ(got, c.good);
      EXPECT_EQ(crc, c.crcErrors);
      EXPECT_EQ(malformed, c.malformed);
    }
  }
}

// The simulator answers the inventory start with the case's bytes in one
// write, and then stays silent.
void Script(SimReader& s, const Case& c) {
  s.sim->ScriptNext(kIsoInventory, {uhfsim::SendBytes(c.bytes)});
}

uhf::InventoryOptions OptionsFor(const Case& c) {
  uhf::InventoryOptions o;
  o.maxReads = c.good.size();
  o.duration = 1500ms;  // the bound when reports are lost
  o.silenceLimit = 0ms;
  return o;
}

void ExpectDelivered(const Case& c, const std::set<uint8_t>& got, const uhf::InventoryStats& s) {
  EXPECT_EQ(got, c.good);
  EXPECT_EQ(s.reads, c.good.size());
  EXPECT_EQ(s.crcErrors, c.crcErrors);
  EXPECT_EQ(s.malformed, c.malformed);
  EXPECT_EQ(s.damaged, c.crcErrors + c.malformed);
  EXPECT_EQ(s.end, uhf::InventoryEnd::kCompleted);
}

class DamagedReport : public testing::TestWithParam<Link> {};

TEST_P(DamagedReport, InventoryDeliversEveryGoodReportBehindADamagedOne) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    SimReader s(GetParam());
    Script(s, c);
    std::set<uint8_t> got;
    const uhf::InventoryStats stats = s.reader.Inventory(OptionsFor(c), [&](const uhf::TagRead& t) {
      got.insert(t.uii.empty() ? 0 : t.uii.back());
      return true;
    });
    ExpectDelivered(c, got, stats);
  }
}

TEST_P(DamagedReport, GroupDeliversEveryGoodReportBehindADamagedOne) {
  uhf::ReaderGroup group;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    SimReader s(GetParam());
    Script(s, c);
    std::mutex mu;
    std::condition_variable cv;
    std::set<uint8_t> got;
    bool ended = false;
    uhf::InventoryStats stats;
    const uhf::ReaderGroup::Id id = group.Add(
        std::move(s.reader), OptionsFor(c),
        [&](uhf::ReaderGroup::Id, const std::vector<uhf::TagRead>& reads) {
          std::lock_guard<std::mutex> lock(mu);
          for (const uhf::TagRead& t : reads) got.insert(t.uii.empty() ? 0 : t.uii.back());
        },
        [&](uhf::ReaderGroup::Id, std::error_code ec, const uhf::InventoryStats& st) {
          std::lock_guard<std::mutex> lock(mu);
          EXPECT_FALSE(ec) << ec.message();
          stats = st;
          ended = true;
          cv.notify_all();
        });
    {
      std::unique_lock<std::mutex> lock(mu);
      EXPECT_TRUE(cv.wait_for(lock, 5s, [&] { return ended; }));
    }
    (void)group.Remove(id);
    ExpectDelivered(c, got, stats);
  }
}

INSTANTIATE_TEST_SUITE_P(Links, DamagedReport, testing::Values(Link::kTcp, Link::kPty),
                         readertest::LinkName);

}  // namespace
