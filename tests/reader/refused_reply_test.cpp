// uhf::Error carries the reply that an operation refused: the reader's
// count of a block write that a tag stopped, the bytes of a reply of the
// wrong length.  Nothing when no whole reply came, and never the reply of
// an earlier operation.  The reader here is a scripted loopback peer that
// answers each command with the frame the case gives.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <thread>

#include "fake_device.h"
#include "raw_peer.h"
#include "uhf_rfid/reader.hpp"

namespace {

using uhftest::Bytes;
using uhftest::Response;

constexpr uint16_t kBlockWrite = 0x0062;
constexpr uint16_t kGetTemperature = 0x0061;

// Answers the commands in turn with the given frames (an empty one: no
// answer at all).
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::vector<Bytes> answers)
      : thread_([this, answers = std::move(answers)] {
          if (peer_.AcceptWithin(5000) < 0) return;
          Bytes command;
          for (const Bytes& answer : answers) {
            if (!uhftest::ReadCommandFrame(peer_.conn(), &command)) return;
            if (!answer.empty()) send(peer_.conn(), answer.data(), answer.size(), 0);
          }
          // Drain until the reader closes, so that it never sees a reset.
          while (uhftest::ReadCommandFrame(peer_.conn(), &command)) {
          }
        }) {}
  ~ScriptedPeer() { thread_.join(); }
  uint16_t port() const { return peer_.port(); }

 private:
  uhftest::RawPeer peer_;
  std::thread thread_;
};

const uhf::Password kPwd{};
const uint8_t kWords[] = {0x11, 0x11, 0x22, 0x22};

uhf::Error BlockWriteError(uhf::Reader& reader) {
  try {
    reader.IsoBlockWrite(0, kPwd, uhf::MemBank::kUser, 0, uhf::ByteView{kWords, sizeof kWords});
  } catch (const uhf::Error& e) {
    return e;
  }
  ADD_FAILURE() << "the block write did not fail";
  return uhf::Error(0, "");
}

TEST(RefusedReply, TheErrorCarriesWhatTheRefusedReplyHeld) {
  struct Case {
    const char* name;
    Bytes answer;
    int32_t code;
    Bytes reply;  // what Error::reply() must hold
  } cases[] = {
      // [status, count hi, count lo, tag error]: one word written, then the
      // tag reported its memory locked.
      {"tag error after one word", Response(kBlockWrite, {0x00, 0x00, 0x01, 0x04}),
       UHF_RFID_ERR_TAG_MEMORY_LOCKED, {0x00, 0x00, 0x01, 0x04}},
      // A reader failure leaves out the tag error byte.
      {"reader status", Response(kBlockWrite, {0x02, 0x00, 0x00}), UHF_RFID_ERR_STATUS_02,
       {0x02, 0x00, 0x00}},
      {"reply of the wrong length", Response(kBlockWrite, {0x00, 0x00}), UHF_RFID_ERR_RESPONSE,
       {0x00, 0x00}},
      {"damaged reply", uhftest::WithBadCrc(Response(kBlockWrite, {0x00, 0x00, 0x02, 0xFF})),
       UHF_RFID_ERR_CRC, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer({Response(kGetTemperature, {0x00, 0x19, 0x05}), c.answer});
    uhf::Reader reader = uhf::Reader::Tcp("127.0.0.1", peer.port());
    // A whole reply accepted just before must not pass for this one's.
    (void)reader.GetTemperature();
    const uhf::Error e = BlockWriteError(reader);
    EXPECT_EQ(e.code(), c.code) << e.what();
    EXPECT_EQ(e.reply(), c.reply) << e.what();
    EXPECT_NE(e.context().find("IsoBlockWrite on tcp:127.0.0.1:"), std::string::npos)
        << e.context();
  }
}

TEST(RefusedReply, NothingComesWithARefusalBeforeSendingOrAfterSuccess) {
  ScriptedPeer peer({Response(kGetTemperature, {0x00, 0x19, 0x05})});
  uhf::Reader reader = uhf::Reader::Tcp("127.0.0.1", peer.port());
  (void)reader.GetTemperature();
  try {
    // An odd number of bytes is no whole word: refused before sending.
    reader.IsoBlockWrite(0, kPwd, uhf::MemBank::kUser, 0, uhf::ByteView{kWords, 3});
    FAIL() << "three bytes were taken for words";
  } catch (const uhf::Error& e) {
    EXPECT_EQ(e.code(), UHF_RFID_ERR_PARAM);
    EXPECT_TRUE(e.reply().empty()) << "the temperature reply came with a refusal";
  }
  // Copies share what they carry.
  const uhf::Error original(UHF_RFID_ERR_RESPONSE, "context", {0x01, 0x02});
  const uhf::Error copy = original;
  EXPECT_EQ(copy.reply(), (Bytes{0x01, 0x02}));
  EXPECT_EQ(copy.context(), "context");
}

}  // namespace
