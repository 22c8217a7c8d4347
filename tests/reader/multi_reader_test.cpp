// Eight readers in one process, on eight threads, against eight simulators
// (four over loopback TCP, four over pseudo-terminals): inventories, tag
// writes with read-back and settings round trips at the same time.  Each
// reader must see only its own simulator's tags and values, and killing
// one simulator must fail only that reader's calls.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "reader_fixture.h"

namespace {

using namespace std::chrono_literals;
using readertest::Bytes;
using readertest::Link;
using readertest::SimReader;

constexpr size_t kReaders = 8;
constexpr size_t kTagsEach = 3;

class MultiReader : public testing::Test {
 protected:
  void SetUp() override {
    for (size_t i = 0; i < kReaders; ++i) {
      readers_.push_back(std::make_unique<SimReader>(i % 2 == 0 ? Link::kTcp : Link::kPty));
      const uint8_t prefix = static_cast<uint8_t>(0x40 + i);
      readers_[i]->sim->WithModel([&](uhfsim::ReaderModel& m) {
        m.isoField.tags = readertest::TagsWithPrefix(prefix, kTagsEach);
        return 0;
      });
    }
  }

  // One round of work on reader i; failures are recorded by the gtest
  // macros, which are safe to use from several threads.
  void Round(size_t i, int round) {
    uhf::Reader& r = readers_[i]->reader;
    const uint8_t prefix = static_cast<uint8_t>(0x40 + i);

    uhf::InventoryOptions o;
    o.maxReads = 30;
    o.duration = 3s;
    size_t foreign = 0;
    const uhf::InventoryStats stats = r.Inventory(o, [&](const uhf::TagRead& t) {
      if (t.uii.empty() || t.uii[0] != prefix) ++foreign;
      return true;
    });
    EXPECT_EQ(stats.reads, 30u) << "reader " << i;
    EXPECT_EQ(foreign, 0u) << "reader " << i << " saw another simulator's tags";

    const uint8_t p1 = static_cast<uint8_t>(i * 16 + round), p2 = static_cast<uint8_t>(0xA0 + i);
    r.SetRFPower(p1, p2);
    const uhf::BytePair power = r.GetRFPower();
    EXPECT_EQ(power.first, p1) << "reader " << i;
    EXPECT_EQ(power.second, p2) << "reader " << i;

    Bytes uii = {prefix, 0xE2, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(round % kTagsEach + 1)};
    const Bytes data = {prefix, static_cast<uint8_t>(round), 0x5A, static_cast<uint8_t>(i)};
    r.WriteTagData({uii.data(), uii.size()}, uhf::MemBank::kUser, 0, {data.data(), data.size()});
    EXPECT_EQ(r.ReadTagData({uii.data(), uii.size()}, uhf::MemBank::kUser, 0, 2), data)
        << "reader " << i;
  }

  std::vector<std::unique_ptr<SimReader>> readers_;
};

TEST_F(MultiReader, EightReadersOnEightThreadsSeeOnlyTheirOwnReader) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (size_t i = 0; i < kReaders; ++i) {
    threads.emplace_back([&, i] {
      try {
        for (int round = 0; round < 3; ++round) Round(i, round);
      } catch (const std::exception& e) {
        ++failures;
        ADD_FAILURE() << "reader " << i << ": " << e.what();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (size_t i = 0; i < kReaders; ++i) {
    const uint8_t power1 =
        readers_[i]->sim->WithModel([](uhfsim::ReaderModel& m) { return m.current.power1; });
    EXPECT_EQ(power1, static_cast<uint8_t>(i * 16 + 2)) << "simulator " << i;
  }
}

TEST_F(MultiReader, KillingOneSimulatorFailsOnlyThatReader) {
  constexpr size_t kVictim = 3;
  readers_[kVictim]->sim->Stop();
  std::vector<std::thread> threads;
  std::vector<int> failed(kReaders, 0);
  for (size_t i = 0; i < kReaders; ++i) {
    threads.emplace_back([&, i] {
      try {
        Round(i, 0);
      } catch (const uhf::Error& e) {
        failed[i] = 1;
        if (i != kVictim) ADD_FAILURE() << "reader " << i << ": " << e.what();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < kReaders; ++i) EXPECT_EQ(failed[i], i == kVictim ? 1 : 0) << i;
  // The victim keeps failing; the others keep working.
  EXPECT_THROW(readers_[kVictim]->reader.GetRFPower(), uhf::Error);
  EXPECT_EQ(readers_[kVictim + 1]->reader.GetTemperature().first, 0x19);
}

TEST_F(MultiReader, CallsOnOneReaderFromManyThreadsAreSerialised) {
  uhf::Reader& r = readers_[0]->reader;
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 20; ++k) {
        if (t % 2 == 0) {
          const uhf::BytePair temp = r.GetTemperature();
          if (temp.first != 0x19 || temp.second != 0x05) ++wrong;
        } else {
          const uhf::NetworkInfo n = r.GetNetworkInfo();
          if (n.port != 4001) ++wrong;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
