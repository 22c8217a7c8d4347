// The pieces of the path from the readers to the spool, without processes:
// the record format (round trip, damage, the JSON it renders), the event
// queue (losses with their seq ranges, the writer's wake-up) and the
// [spool] table of the configuration.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <ctime>
#include <random>
#include <thread>

#include "config.h"
#include "event_queue.h"
#include "event_record.h"
#include "events.h"

namespace gw {
namespace {

// Builds an event whose fields follow from the arguments, so tests can derive expected values. The
// event keeps a pointer to s, so the stream must outlive it, and std::copy does not check the
// length: uii must fit the event's array (62 bytes is the longest used here).
Event MakeEvent(const Stream& s, uint64_t seq, int64_t timeMs, std::vector<uint8_t> uii,
                uint16_t pc = 0x3000, uint8_t rssi = 190, uint8_t antenna = 1,
                EventKind kind = EventKind::kRead) {
  Event e;
  e.stream = &s;
  e.seq = seq;
  e.timeMs = timeMs;
  e.kind = kind;
  e.uiiLen = static_cast<uint8_t>(uii.size());
  std::copy(uii.begin(), uii.end(), e.uii.begin());
  e.pc = pc;
  e.rssi = rssi;
  e.antenna = antenna;
  // Only arrivals and departures get the aggregate fields. They are fixed offsets from timeMs,
  // which later checks rely on: first seen 1500 ms before, last seen 20 ms before, 311 reads, peak
  // 199.
  if (kind != EventKind::kRead) {
    e.firstSeenMs = timeMs - 1500;
    e.lastSeenMs = timeMs - 20;
    e.count = 311;
    e.rssiPeak = 199;
  }
  return e;
}

// Takes the event by value, so the result is a changed copy that can be written straight into an
// initializer list.
Event WithReason(Event e, DepartReason reason) {
  e.reason = reason;
  return e;
}

// Compares only what a kind carries: the aggregate fields are skipped for plain reads and the
// reason for all but departures. The stream pointer is left out because a decoded record names its
// reader once, in DecodedRecord::reader.
void ExpectSame(const Event& a, const Event& b, size_t i) {
  SCOPED_TRACE("event " + std::to_string(i));
  EXPECT_EQ(a.seq, b.seq);
  EXPECT_EQ(a.timeMs, b.timeMs);
  EXPECT_EQ(a.kind, b.kind);
  // Only the first uiiLen bytes count; what the arrays hold past them is not part of the event. A
  // differing length fails here too, as the vectors then differ in size.
  EXPECT_EQ(std::vector<uint8_t>(a.uii.begin(), a.uii.begin() + a.uiiLen),
            std::vector<uint8_t>(b.uii.begin(), b.uii.begin() + b.uiiLen));
  EXPECT_EQ(a.pc, b.pc);
  EXPECT_EQ(a.rssi, b.rssi);
  EXPECT_EQ(a.antenna, b.antenna);
  if (a.kind != EventKind::kRead) {
    EXPECT_EQ(a.firstSeenMs, b.firstSeenMs);
    EXPECT_EQ(a.lastSeenMs, b.lastSeenMs);
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.rssiPeak, b.rssiPeak);
  }
  if (a.kind == EventKind::kDepart) {
    EXPECT_EQ(a.reason, b.reason);
  }
}

// The tests need one UII that renders as an SGTIN URI and one that does not. kSgtin gives
// urn:epc:id:sgtin:0614141.812345.6789 and kOther gives no epc_uri, so swapping the bytes breaks
// the rendering test.
const std::vector<uint8_t> kSgtin{0x30, 0x74, 0x25, 0x7B, 0xF7, 0x19,
                                  0x4E, 0x40, 0x00, 0x00, 0x1A, 0x85};
const std::vector<uint8_t> kOther{0xE2, 0x00, 0x68, 0x94, 0x00, 0x00,
                                  0x40, 0x12, 0x34, 0x56, 0x78, 0x01};

TEST(EventRecord, RoundTripKeepsEveryField) {
  const Stream s{"door-1", true};
  const int64_t t = 1798000000123;
  std::vector<uint8_t> longest(62);
  // Multiplying by 7 gives 62 distinct byte values (the cast wraps, so i = 37 gives 259 - 256 =
  // 3), so a shifted or repeated byte shows up. The first byte is 0, so this UII shares no prefix
  // with kOther.
  for (size_t i = 0; i < longest.size(); ++i) longest[i] = static_cast<uint8_t>(i * 7);
  struct Case {
    const char* name;
    std::vector<Event> events;
  };
  // Each list holds at least one event and rises in seq, because the loop below takes the expected
  // firstSeq and lastSeq from front() and back(). Times need not rise.
  const std::vector<Case> cases = {
      {"one read", {MakeEvent(s, 1, t, kOther)}},
      {"repeated tags, the same PC",
       {MakeEvent(s, 7, t, kOther), MakeEvent(s, 8, t + 3, kSgtin), MakeEvent(s, 9, t + 5, kOther),
        MakeEvent(s, 10, t + 9, kSgtin, 0x3000, 12, 2)}},
      {"the same UII with another PC is another tag",
       {MakeEvent(s, 1, t, kOther, 0x3000), MakeEvent(s, 2, t, kOther, 0x3400)}},
      {"seq gaps (events lost in the queue) and time going back",
       {MakeEvent(s, 5, t, kOther), MakeEvent(s, 9, t - 40, kOther),
        MakeEvent(s, 1000000, t + 86400000, kSgtin)}},
      {"antennas at and past the head's field, rssi extremes",
       {MakeEvent(s, 1, t, kOther, 0x3000, 0, 0), MakeEvent(s, 2, t, kOther, 0x3000, 255, 14),
        MakeEvent(s, 3, t, kOther, 0x3000, 1, 15), MakeEvent(s, 4, t, kOther, 0x3000, 2, 255)}},
      {"UIIs sharing a prefix, shorter and longer than the one before, another PC",
       {MakeEvent(s, 1, t, kOther), MakeEvent(s, 2, t, {0xE2, 0x00, 0x68, 0x94, 0x00, 0x00, 0x40, 0x12, 0x99}),
        MakeEvent(s, 3, t, {0xE2, 0x00, 0x68}, 0x1800), MakeEvent(s, 4, t, longest, 0xF800),
        MakeEvent(s, 5, t, kOther, 0x3000), MakeEvent(s, 6, t, {0xE2, 0x00, 0x68}, 0x1800)}},
      {"an empty UII and the longest one",
       {MakeEvent(s, 1, t, {}), MakeEvent(s, 2, t, longest, 0xF800), MakeEvent(s, 3, t, {})}},
      {"aggregated arrivals and departures, each reason",
       {MakeEvent(s, 1, t, kOther, 0x3000, 190, 1, EventKind::kArrive),
        MakeEvent(s, 2, t + 3000, kOther, 0x3000, 191, 1, EventKind::kDepart),
        MakeEvent(s, 3, t + 3001, kSgtin, 0x3000, 150, 4, EventKind::kArrive),
        WithReason(MakeEvent(s, 4, t + 3002, kSgtin, 0x3000, 150, 4, EventKind::kDepart),
                   DepartReason::kReaderDown),
        WithReason(MakeEvent(s, 5, t + 3002, kOther, 0x3000, 150, 4, EventKind::kDepart),
                   DepartReason::kReaderStopped),
        WithReason(MakeEvent(s, 6, t + 3003, kOther, 0x3000, 150, 4, EventKind::kDepart),
                   DepartReason::kGatewayStopped)}},
      {"a large seq", {MakeEvent(s, uint64_t{1} << 40, t, kOther)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpoolRecord record;
    // The first letter of the case name picks the run id: only "one read" starts with 'o' and gets
    // the free-text id, the others get hex digits around a dash. A new or renamed case starting
    // with 'o' changes its run id as well; the check after decoding repeats the same choice.
    EncodeRecord(c.name[0] == 'o' ? "a run id of another form" : "18f2c3a4b5d-0b12", c.events.data(),
                 c.events.size(), record);
    EXPECT_EQ(record.meta.stream, "door-1");
    EXPECT_EQ(record.meta.firstSeq, c.events.front().seq);
    EXPECT_EQ(record.meta.lastSeq, c.events.back().seq);
    EXPECT_EQ(record.meta.events, c.events.size());
    // The record's time is that of its oldest event, not of its first. In the case with time going
    // back the events are at t, t - 40 and t + 86400000, so t - 40 is expected.
    int64_t oldest = INT64_MAX;
    for (const Event& e : c.events) oldest = std::min(oldest, e.timeMs);
    EXPECT_EQ(record.meta.timeMs, oldest);
    DecodedRecord d;
    ASSERT_TRUE(DecodeRecord(record, d));
    EXPECT_EQ(d.run, c.name[0] == 'o' ? "a run id of another form" : "18f2c3a4b5d-0b12");
    EXPECT_EQ(d.reader, "door-1");
    EXPECT_TRUE(d.decodeEpc);
    // Stops the test on a wrong count, since the loop indexes d.events by the positions of
    // c.events.
    ASSERT_EQ(d.events.size(), c.events.size());
    for (size_t i = 0; i < c.events.size(); ++i) ExpectSame(c.events[i], d.events[i], i);
  }
}

TEST(EventRecord, DamagedDataNeverDecodesOutOfBounds) {
  const Stream s{"r", false};
  std::vector<Event> events;
  // Mixes what a record can hold: both UIIs (kSgtin at every third event), rssi and antenna from 0
  // to 39, and an arrival at every fifth event among plain reads. The seqs run from 1 to 40, which
  // the wrong meta values below miss by one.
  for (uint64_t i = 0; i < 40; ++i)
    events.push_back(MakeEvent(s, i + 1, 1798000000000 + int64_t(i) * 3, i % 3 ? kOther : kSgtin,
                               0x3000, uint8_t(i), uint8_t(i % 40),
                               i % 5 == 0 ? EventKind::kArrive : EventKind::kRead));
  SpoolRecord record;
  EncodeRecord("run", events.data(), events.size(), record);
  DecodedRecord d;
  // Swaps only the data and keeps the meta of the intact record, so a refusal is due to the bytes
  // alone.
  auto with = [&](std::string data) {
    SpoolRecord r = record;
    r.data = std::move(data);
    return r;
  };
  // Every cut is refused: a record is whole or it is not one.
  for (size_t n = 0; n < record.data.size(); ++n)
    EXPECT_FALSE(DecodeRecord(with(record.data.substr(0, n)), d)) << "cut at " << n;
  EXPECT_FALSE(DecodeRecord(with(record.data + "x"), d)) << "a byte past the end";
  // A meta that does not fit the data.
  SpoolRecord other = record;
  other.meta.events = 39;
  EXPECT_FALSE(DecodeRecord(other, d));
  // Starts from the intact record again, so that lastSeq (41 instead of 40) is the only thing
  // wrong.
  other = record;
  other.meta.lastSeq = 41;
  EXPECT_FALSE(DecodeRecord(other, d));
  // Random damage may decode to other values but stays in bounds (run
  // under AddressSanitizer in make test-asan).
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::string bad = record.data;
    // The three draws may hit the same index or write the value already there, so the data can
    // even come out undamaged. That is why the result of DecodeRecord is not checked. The fixed
    // seed makes a failure repeatable.
    for (int k = 0; k < 3; ++k) bad[rng() % bad.size()] = static_cast<char>(rng());
    DecodeRecord(with(bad), d);
  }
  // Changes the first byte alone: the rest of the record is intact, and it still has to be
  // refused.
  std::string wrongVersion = record.data;
  wrongVersion[0] = 2;
  EXPECT_FALSE(DecodeRecord(with(wrongVersion), d));
}

TEST(EventRecord, RendersOneJsonArrayWithEveryField) {
  // The quotes, the newline and the control character must be escaped in the payload, or the parse
  // below fails. The backslash in the gateway id serves the same purpose.
  const Stream s{"door \"1\"\n\x01", true};
  const int64_t t = 1798000000123;
  std::vector<Event> events{MakeEvent(s, 41, t, kSgtin, 0x3000, 195, 1),
                            MakeEvent(s, 42, t + 1, kOther, 0x3000, 196, 2),
                            WithReason(MakeEvent(s, 43, t + 1000, kSgtin, 0x3000, 150, 3, EventKind::kDepart),
                                       DepartReason::kReaderDown)};
  SpoolRecord record;
  EncodeRecord("18f2-ab12", events.data(), events.size(), record);
  RecordRenderer renderer("dock\\west", "acme/plant-3");
  std::string topic, payload;
  ASSERT_TRUE(renderer.Render(record, topic, payload));
  // The topic carries the reader's name as it is, without the escaping the JSON needs.
  EXPECT_EQ(topic, "acme/plant-3/" + s.name + "/reads");
  // parse throws on malformed JSON, which gtest reports as a failure of this test.
  const nlohmann::json j = nlohmann::json::parse(payload);
  ASSERT_TRUE(j.is_array());
  ASSERT_EQ(j.size(), 3u);
  for (const auto& e : j) {
    EXPECT_EQ(e.at("gateway"), "dock\\west");
    EXPECT_EQ(e.at("run"), "18f2-ab12");
    EXPECT_EQ(e.at("reader"), s.name);
  }
  EXPECT_EQ(j[0].at("seq"), 41);
  EXPECT_EQ(j[0].at("time"), "2026-12-23T04:26:40.123Z");
  EXPECT_EQ(j[0].at("uii"), "3074257BF7194E4000001A85");
  EXPECT_EQ(j[0].at("pc"), "3000");
  EXPECT_EQ(j[0].at("rssi"), 195);
  EXPECT_EQ(j[0].at("antenna"), 1);
  EXPECT_FALSE(j[0].contains("event"));
  EXPECT_EQ(j[1].at("uii"), "E20068940000401234567801");
  EXPECT_FALSE(j[1].contains("epc_uri")) << "not a GS1 EPC";
  EXPECT_EQ(j[2].at("event"), "depart");
  EXPECT_EQ(j[2].at("time"), "2026-12-23T04:26:41.123Z");
  // Follows from MakeEvent: the departure is at t + 1000, so first seen is t - 500 (39.623 s) and
  // last seen is t + 980 (41.103 s).
  EXPECT_EQ(j[2].at("first_seen"), "2026-12-23T04:26:39.623Z");
  EXPECT_EQ(j[2].at("last_seen"), "2026-12-23T04:26:41.103Z");
  EXPECT_EQ(j[2].at("count"), 311);
  EXPECT_EQ(j[2].at("rssi_peak"), 199);
  EXPECT_EQ(j[2].at("reason"), "reader-down");
  EXPECT_FALSE(j[0].contains("reason")) << "only departures carry one";
#ifdef UHF_GATEWAY_EPC
  // value() with a default turns a missing key into a failed comparison instead of an exception.
  EXPECT_EQ(j[0].value("epc_uri", ""), "urn:epc:id:sgtin:0614141.812345.6789");
  EXPECT_EQ(j[2].value("epc_uri", ""), "urn:epc:id:sgtin:0614141.812345.6789");
  // Three events with two distinct UIIs: kSgtin misses, kOther misses although it has no URI, and
  // the second kSgtin hits. The counters are read before the renderer is used again below.
  EXPECT_EQ(renderer.uriCacheMisses(), 2u);
  EXPECT_EQ(renderer.uriCacheHits(), 1u);
#endif
  // A GB reader's events carry no URI.
  const Stream gb{"gb", false};
  // The UII is the one that gave a URI above; only the stream's false flag differs. The record and
  // both output strings are reused too, so the earlier contents must be replaced, not added to.
  Event e = MakeEvent(gb, 1, t, kSgtin);
  EncodeRecord("r", &e, 1, record);
  ASSERT_TRUE(renderer.Render(record, topic, payload));
  EXPECT_FALSE(nlohmann::json::parse(payload)[0].contains("epc_uri"));
  // With its last byte gone the record is refused, and the topic left over from the previous call
  // must be cleared.
  record.data.resize(record.data.size() - 1);
  EXPECT_FALSE(renderer.Render(record, topic, payload));
  EXPECT_TRUE(topic.empty());
}

TEST(EventRecord, TimesMatchTheCalendar) {
  // Against gmtime over leap days, year ends and both sides of the epoch.
  std::mt19937_64 rng(3);
  // 951782400000 and 951868799999 are the first and last millisecond of 29 February 2000.
  // 4107542399999 is the last one of 28 February 2100, a year without a leap day, so the next
  // millisecond is 1 March.
  std::vector<int64_t> times{0, 999, 951782400000, 951868799999, 4107542399999, 1798000000123};
  for (int i = 0; i < 2000; ++i) times.push_back(static_cast<int64_t>(rng() % 4102444800000));
  for (int64_t ms : times) {
    const std::time_t secs = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char want[40];
    // strftime returns the length without the terminator, so the milliseconds are written over the
    // terminator. The result has 19 + 5 = 24 characters, which fits.
    const size_t n = std::strftime(want, sizeof want, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(want + n, sizeof want - n, ".%03dZ", static_cast<int>(ms % 1000));
    ASSERT_EQ(FormatUnixMs(ms), want) << ms;
  }
}

TEST(EventQueue, AFullQueueLosesCountsAndReportsSeqRanges) {
  const Stream a{"a", false}, b{"b", false};
  // Room for four events in all, shared by both streams, not four for each.
  EventQueue q(4);
  uint64_t lost = 0;
  // a 1-3 and b 1 fill it; a 4-6, b 2, a 7 are lost.
  for (uint64_t seq = 1; seq <= 3; ++seq) EXPECT_TRUE(q.Push(MakeEvent(a, seq, 0, kOther)));
  EXPECT_TRUE(q.Push(MakeEvent(b, 1, 0, kOther)));
  // Push returns false for an event it could not keep, so each failure adds one: 3 + 1 + 1 = 5.
  for (uint64_t seq = 4; seq <= 6; ++seq) lost += !q.Push(MakeEvent(a, seq, 0, kOther));
  lost += !q.Push(MakeEvent(b, 2, 0, kOther));
  lost += !q.Push(MakeEvent(a, 7, 0, kOther));
  EXPECT_EQ(lost, 5u);
  EXPECT_EQ(q.Lost(), 5u);
  EXPECT_EQ(q.Depth(), 4u);
  const std::vector<SpoolLoss> losses = q.TakeLosses();
  ASSERT_EQ(losses.size(), 2u);
  EXPECT_EQ(losses[0].stream, "a");
  EXPECT_EQ(losses[0].firstSeq, 4u);
  EXPECT_EQ(losses[0].lastSeq, 7u) << "a's 4-6 and 7 are one range: b's loss between them";
  EXPECT_EQ(losses[0].events, 4u);
  EXPECT_EQ(losses[1].stream, "b");
  EXPECT_EQ(losses[1].firstSeq, 2u);
  // Taking the losses also clears them, so each range is reported once.
  EXPECT_TRUE(q.TakeLosses().empty());

  std::vector<Event> out;
  // The deadline is already reached, so the call does not wait. The last argument is a mark for
  // waking up, not a limit: with a mark of 1 all four events are still handed over.
  EXPECT_EQ(q.Take(out, std::chrono::steady_clock::now(), 1), 4u);
  EXPECT_EQ(q.Depth(), 0u);
  EXPECT_TRUE(q.Push(MakeEvent(a, 8, 0, kOther))) << "room again after the take";
  // A loss after a kept event starts a new range.
  for (uint64_t seq = 9; seq <= 12; ++seq) q.Push(MakeEvent(a, seq, 0, kOther));
  // After the take, 8 to 11 fill the four places, so 12 was already lost when 13 arrives, and the
  // two form one range. It does not reach back to 4-7, which was taken earlier and is followed by
  // kept events.
  q.Push(MakeEvent(a, 13, 0, kOther));
  const std::vector<SpoolLoss> again = q.TakeLosses();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].firstSeq, 12u);
  EXPECT_EQ(again[0].lastSeq, 13u);
}

TEST(EventQueue, ManyProducersKeepTheirOrderAndTheWriterWakesAtItsMark) {
  constexpr int kProducers = 8, kEach = 20000;
  // Sized once and not changed afterwards, because the events hold pointers to its elements.
  std::vector<Stream> streams(kProducers);
  // The producers push 8 * 20000 = 160000 events and the capacity is 1048576, so nothing is lost
  // even if the writer lags. The loop below ends only when all have arrived, so keep the capacity
  // above that total.
  EventQueue q(1 << 20);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (uint64_t seq = 1; seq <= kEach; ++seq) q.Push(MakeEvent(streams[p], seq, 0, kOther));
    });
  }
  // The next seq expected from each producer. Events of different producers may interleave freely,
  // but each producer's own must arrive without gaps or swaps.
  std::vector<uint64_t> next(kProducers, 1);
  std::vector<Event> out;
  size_t total = 0;
  while (total < size_t{kProducers} * kEach) {
    // Waits up to 5 ms for 1000 events, so the last events, too few to reach the mark, still come
    // out. Take must replace the contents of out, otherwise total would count events twice.
    q.Take(out, std::chrono::steady_clock::now() + std::chrono::milliseconds(5), 1000);
    for (const Event& e : out) {
      // The event's stream points into streams, so the difference of the pointers is the
      // producer's index.
      const size_t p = static_cast<size_t>(e.stream - streams.data());
      ASSERT_EQ(e.seq, next[p]) << "producer " << p;
      ++next[p];
    }
    total += out.size();
  }
  for (auto& t : producers) t.join();
  EXPECT_EQ(q.Lost(), 0u);

  // The mark wakes a waiting writer long before its deadline.
  std::atomic<bool> done{false};
  const auto start = std::chrono::steady_clock::now();
  // Waits for three events or 30 seconds, whichever comes first.
  std::thread writer([&] {
    q.Take(out, start + std::chrono::seconds(30), 3);
    done = true;
  });
  for (uint64_t seq = 1; seq <= 3; ++seq) {
    // The pauses let the writer start waiting before the events come. The third push is at about
    // 60 ms, so the 5 second bound below leaves room for a slow machine and is still far from the
    // 30 second deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.Push(MakeEvent(streams[0], seq, 0, kOther));
  }
  // out belongs to the writer until it has ended, so it is read only after the join.
  writer.join();
  EXPECT_TRUE(done);
  EXPECT_EQ(out.size(), 3u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ReaderEvents, SeqAndTimeAreSetAtTheReadForEveryKindOfRead) {
  const Stream s{"door-1", true};
  EventQueue q(100);
  const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1798000000123));
  // The monotonic clock at the reads, on which absence is measured.
  const auto st = std::chrono::steady_clock::now();
  Read empty;  // a tag without a UII: an empty vector, whose data() may be null
  empty.time = t;
  empty.steady = st;
  Read tag;
  tag.uii = kOther;
  tag.pc = 0x3000;
  tag.rssi = 190;
  tag.antenna = 2;
  // Both clocks move by the same 7 ms here; only the last part of the test lets them disagree.
  tag.time = t + std::chrono::milliseconds(7);
  tag.steady = st + std::chrono::milliseconds(7);
  {
    ReaderEvents every(EventSettings{EventMode::kEveryRead, std::chrono::milliseconds(3000)}, s, q);
    every.OnRead(empty);
    every.OnRead(tag);
    EXPECT_EQ(every.LastSeq(), 2u);
  }
  std::vector<Event> out;
  ASSERT_EQ(q.Take(out, std::chrono::steady_clock::now(), 1), 2u);
  EXPECT_EQ(out[0].seq, 1u);
  EXPECT_EQ(out[0].uiiLen, 0u);
  EXPECT_EQ(out[0].timeMs, 1798000000123);
  EXPECT_EQ(out[1].seq, 2u);
  EXPECT_EQ(out[1].timeMs, 1798000000130) << "the library's time of the read, not the clock's now";
  EXPECT_EQ(out[1].antenna, 2);

  // Aggregated: an arrival at the first read, a departure once absent.
  ReaderEvents agg(EventSettings{EventMode::kAggregated, std::chrono::milliseconds(1000)}, s, q);
  agg.OnRead(empty);
  agg.OnRead(tag);
  Read again = tag;
  again.rssi = 199;
  again.time = t + std::chrono::milliseconds(500);
  again.steady = st + std::chrono::milliseconds(500);
  // A further read of a tag that is present queues no event. It raises the count to 2 and the peak
  // from 190 to 199, and moves last seen to 500 ms.
  agg.OnRead(again);
  // empty's last read 1200 ms ago, tag's 700 ms; then 1100 ms.
  agg.Sweep(t + std::chrono::milliseconds(1200), st + std::chrono::milliseconds(1200));
  agg.Sweep(t + std::chrono::milliseconds(1600), st + std::chrono::milliseconds(1600));
  ASSERT_EQ(q.Take(out, std::chrono::steady_clock::now(), 1), 4u);
  EXPECT_EQ(out[0].kind, EventKind::kArrive);
  EXPECT_EQ(out[1].kind, EventKind::kArrive);
  EXPECT_EQ(out[2].kind, EventKind::kDepart);
  EXPECT_EQ(out[2].uiiLen, 0u);
  // A departure carries the time of the sweep that found it, not the moment the 1000 ms ran out.
  EXPECT_EQ(out[2].timeMs, 1798000000123 + 1200);
  EXPECT_EQ(out[3].kind, EventKind::kDepart);
  EXPECT_EQ(out[3].count, 2u);
  EXPECT_EQ(out[3].rssiPeak, 199);
  EXPECT_EQ(out[3].firstSeenMs, 1798000000130);
  EXPECT_EQ(out[3].lastSeenMs, 1798000000123 + 500);
  // The numbering starts at 1 again although the stream is the same: seq belongs to the
  // ReaderEvents object.
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].seq, i + 1);

  // Absence is counted on the monotonic clock: a wall clock an hour ahead
  // departs nobody read within absent_after, and one an hour behind does
  // not hold back a tag not read for longer.
  ReaderEvents stepped(EventSettings{EventMode::kAggregated, std::chrono::milliseconds(1000)}, s,
                       q);
  Read back = tag;
  // Only the monotonic time is moved. The first sweep comes 500 ms after this read and the second
  // exactly 1000 ms after it, so reaching the limit is enough to depart.
  back.steady = st + std::chrono::milliseconds(2000);
  stepped.OnRead(back);
  stepped.Sweep(t + std::chrono::hours(1), st + std::chrono::milliseconds(2500));
  ASSERT_EQ(q.Take(out, std::chrono::steady_clock::now(), 1), 1u);
  EXPECT_EQ(out[0].kind, EventKind::kArrive);
  stepped.Sweep(t - std::chrono::hours(1), st + std::chrono::milliseconds(3000));
  ASSERT_EQ(q.Take(out, std::chrono::steady_clock::now(), 1), 1u);
  EXPECT_EQ(out[0].kind, EventKind::kDepart);
  EXPECT_EQ(out[0].timeMs, UnixMs(t - std::chrono::hours(1)))
      << "the departure's time is the clock's";
}

TEST(SpoolConfig, TheTableAndTheKeysItReplaced) {
  const std::string head =
      "[gateway]\nid = \"g\"\ntopic_prefix = \"p\"\n[broker]\nhost = \"h\"\n";
  // Kept apart from head so that a [spool] table can go between them; in TOML, keys belong to the
  // table header above them.
  const std::string reader = "\n[[reader]]\nname = \"r\"\ntcp = \"127.0.0.1:1\"\n";
  {
    const ConfigResult r = ParseConfig(head + reader, "/etc/uhf/site.toml");
    ASSERT_TRUE(r.ok());
    // The default directory lies beside the configuration file and contains the gateway's id, here
    // "g".
    EXPECT_EQ(r.config.spool.dir, "/etc/uhf/uhf-gateway-g.spool");
    EXPECT_EQ(r.config.spool.maxBytes, uint64_t{1} << 30);
    EXPECT_EQ(r.config.spool.fsync.count(), 200);
    EXPECT_FALSE(r.config.spool.dropNewest);
    EXPECT_TRUE(r.warnings.empty());
  }
  struct Case {
    const char* spool;
    bool ok;
    uint64_t maxBytes;
    const char* error;
  };
  // Units with an "i" are powers of two and those without are powers of ten: 512MiB is 536870912
  // bytes, 100MB is 100000000. The bare 1000 is a valid integer but too small, while 1048576 is
  // accepted.
  const std::vector<Case> cases = {
      {"max_bytes = 1048576", true, 1048576, ""},
      {"max_bytes = \"512MiB\"", true, uint64_t{512} << 20, ""},
      {"max_bytes = \"2 GiB\"", true, uint64_t{2} << 30, ""},
      {"max_bytes = \"100MB\"", true, 100000000, ""},
      {"max_bytes = 1000", false, 0, "max_bytes must be a size"},
      {"max_bytes = \"12 parsecs\"", false, 0, "max_bytes must be a size"},
      {"max_bytes = -5", false, 0, "max_bytes must be a size"},
      // Past 2^64 bytes: refused, not taken modulo 2^64 (277 MiB, 1 TiB).
      {"max_bytes = \"18446744074GB\"", false, 0, "max_bytes must be a size"},
      {"max_bytes = \"16777217TiB\"", false, 0, "max_bytes must be a size"},
      {"on_full = \"drop-everything\"", false, 0, "on_full must be"},
      {"fsync_ms = -1", false, 0, "fsync_ms must be from 0"},
      {"directory = \"x\"", false, 0, "unknown key \"directory\" in [spool]"},
  };
  for (const Case& c : cases) {
    const ConfigResult r = ParseConfig(head + "[spool]\n" + c.spool + "\n" + reader, "site.toml");
    EXPECT_EQ(r.ok(), c.ok) << c.spool;
    if (c.ok) {
      EXPECT_EQ(r.config.spool.maxBytes, c.maxBytes) << c.spool;
    } else if (!r.errors.empty()) {
      EXPECT_NE(r.errors[0].message.find(c.error), std::string::npos) << r.errors[0].message;
      EXPECT_EQ(r.errors[0].line, 7) << c.spool;
    }
  }
  {
    const ConfigResult r = ParseConfig(
        head + "[spool]\ndir = \"/var/spool/uhf\"\nfsync_ms = 0\non_full = \"drop-newest\"\n" + reader,
        "site.toml");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.config.spool.dir, "/var/spool/uhf");
    // Zero is the lowest value allowed, and it must not be mistaken for an absent key, which gives
    // 200.
    EXPECT_EQ(r.config.spool.fsync.count(), 0);
    EXPECT_TRUE(r.config.spool.dropNewest);
  }
  // Old configurations still start; --check says what replaced each key.
  const ConfigResult old = ParseConfig(
      "[gateway]\nid = \"g\"\ntopic_prefix = \"p\"\npersistence_dir = \"/var/lib/x\"\n"
      "[broker]\nhost = \"h\"\nmax_buffered = 60000\npersistence = \"memory\"\n" + reader,
      "site.toml");
  EXPECT_TRUE(old.ok());
  ASSERT_EQ(old.warnings.size(), 3u);
  EXPECT_EQ(old.warnings[0].line, 4);
  EXPECT_NE(old.warnings[0].message.find("replaced by [spool]"), std::string::npos);
  EXPECT_EQ(old.warnings[1].line, 7);
  EXPECT_NE(old.warnings[1].message.find("max_bytes"), std::string::npos);
  EXPECT_EQ(old.warnings[2].line, 8);
}

}  // namespace
}  // namespace gw
