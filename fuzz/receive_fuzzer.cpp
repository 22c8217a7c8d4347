// Fuzzes ReceiveResponse: an arbitrary byte stream, with gaps and transport
// errors, awaited under an arbitrary code and timeout.
//
// Input: code (2 bytes, big-endian), timeout (2 bytes, signed, big-endian),
// flags (bit 0: TCP per-read wait of 4 s, else the serial 50 ms; bit 1: start
// the clock just before it wraps), then the device script (script_device.h).
//
// Each input runs through the engine and through a plain transcription of
// the exchange rules below; both must agree on the result, the frame, how
// far they read and how long they took.  Any disagreement, a frame accepted
// that is not a frame, or a call that outlasts its timeout plus one
// per-read wait aborts the run.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/clock.h"
#include "protocol/frame.h"
#include "protocol/uhf_rfid_proto.h"
#include "script_device.h"

namespace {

using uhffuzz::ScriptDevice;

constexpr size_t kHeader = 5;
constexpr int32_t kUnset = -12345;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "receive_fuzzer: %s\n", what);
  std::abort();
}

struct Outcome {
  int32_t result = 0;
  int32_t packLen = kUnset;
  uint8_t frame[uhf::kFrameBufferSize] = {};
  size_t consumed = 0;
  int purges = 0;
  uint32_t elapsed = 0;
};

// The exchange rules, step by step (start byte, direction, code, length and
// rest, CRC), with the same per-read wait bound as the engine: no read waits
// past the deadline.
int32_t Reference(ScriptDevice& dev, int32_t* iPackLen, int32_t timeout, uint16_t code,
                  uint8_t* rx) {
  int32_t dwError = 0;
  const uint32_t start = uhf::TickMs();
  uint32_t received = 0;
  if (timeout <= 0) return UHF_RFID_ERR_PARAM;
  const uint32_t t = static_cast<uint32_t>(timeout);
  auto read = [&](size_t at) {
    const uint32_t elapsed = uhf::TickMs() - start;
    const uint32_t left = elapsed >= t ? 1u : t - elapsed;
    return dev.ReadByte(ScriptDevice::kHandle, rx + at, &dwError, left) == 1;
  };
  auto deadline = [&] {
    if (uhf::TickMs() - start > t) {
      dwError = UHF_RFID_ERR_TIMEOUT;
    } else if (dwError == UHF_RFID_ERR_TIMEOUT) {
      dwError = 0;
    }
  };
  for (;;) {
    if (dwError != 0) return dwError;
    if (!(received == 2 && rx[1] == 0xCF)) {
      const bool got = read(0);
      if (got) received = 1;
      if (!got || rx[0] != 0xCF) {
        deadline();
        continue;
      }
    }
    bool got = read(1);
    if (got) received = 2;
    if (!got || rx[1] != 0x00) {
      deadline();
      continue;
    }
    got = read(2);
    if (got) received = 3;
    if (!got || rx[2] != (code >> 8)) {
      deadline();
      continue;
    }
    got = read(3);
    if (got) received = 4;
    if (!got || ((rx[2] << 8) | rx[3]) != code) {
      deadline();
      continue;
    }
    if (!read(4)) {
      deadline();
      continue;
    }
    received = 5;
    const size_t total = size_t{rx[4]} + 7;
    bool whole = true;
    for (size_t i = 5; i < total; ++i) {
      if (!read(i)) {
        whole = false;
        break;
      }
      ++received;
    }
    if (!whole) {
      deadline();
      continue;
    }
    const size_t n = rx[4];
    const uint16_t crc = uhf::CalcCrc16(rx, n + 4);
    if (crc == ((rx[n + 5] << 8) | rx[n + 6])) {
      *iPackLen = static_cast<int32_t>(received);
      return UHF_RFID_OK;
    }
    dev.PurgeInput();
    dwError = UHF_RFID_ERR_CRC;
  }
}

bool KnownReadFailure(int32_t r) {
  for (uint8_t s = 0; s < 5; ++s) {
    if (r == uhffuzz::ReadFailure(s)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  const uint16_t code = static_cast<uint16_t>((data[0] << 8) | data[1]);
  const int32_t timeout = static_cast<int16_t>((data[2] << 8) | data[3]);
  const uint32_t wait = (data[4] & 1) ? 4000u : 50u;
  const uint32_t clockStart = (data[4] & 2) ? 0xFFFFFFFFu - 3000u : 1000u;
  const uint8_t* script = data + kHeader;
  const size_t scriptSize = size - kHeader;

  static uhf::CUHFRFIDProto engine;  // 1 KiB of frame buffers: not on the stack per run
  Outcome got;
  {
    ScriptDevice dev(script, scriptSize, wait, false);
    engine.AttachDevice(&dev);
    uhffuzz::SetNow(clockStart);
    got.result = engine.ReceiveResponse(ScriptDevice::kHandle, &got.packLen, timeout, code);
    got.elapsed = uhffuzz::Now() - clockStart;
    got.consumed = dev.Position();
    got.purges = dev.purges;
    std::memcpy(got.frame, engine.RxFrame(), sizeof got.frame);
    engine.AttachDevice(nullptr);
  }
  static Outcome want;
  want = Outcome{};
  {
    ScriptDevice dev(script, scriptSize, wait, false);
    uhffuzz::SetNow(clockStart);
    want.result = Reference(dev, &want.packLen, timeout, code, want.frame);
    want.elapsed = uhffuzz::Now() - clockStart;
    want.consumed = dev.Position();
    want.purges = dev.purges;
  }

  if (got.result != want.result) Fail("result differs from the exchange rules");
  if (got.packLen != want.packLen) Fail("iPackLen differs from the exchange rules");
  if (got.consumed != want.consumed) Fail("read a different amount of the stream");
  if (got.purges != want.purges) Fail("purged differently");
  if (got.elapsed != want.elapsed) Fail("waited differently");

  const int32_t r = got.result;
  if (timeout <= 0) {
    if (r != UHF_RFID_ERR_PARAM || got.consumed != 0) Fail("non-positive timeout not refused");
    return 0;
  }
  if (r == UHF_RFID_OK) {
    const size_t n = got.frame[uhf::kOffLength];
    if (got.packLen != static_cast<int32_t>(uhf::FrameLength(n))) Fail("iPackLen is not N+7");
    if (got.frame[0] != uhf::kStartByte || got.frame[1] != uhf::kDirResponse ||
        uhf::GetU16(got.frame + uhf::kOffCodeHi) != code) {
      Fail("accepted a frame with a wrong header");
    }
    if (uhf::CalcCrc16(got.frame, uhf::ResponseCrcSpan(n)) !=
        uhf::GetU16(got.frame + uhf::kOffPayload + n)) {
      Fail("accepted a frame with a wrong CRC");
    }
    if (std::memcmp(got.frame, want.frame, uhf::FrameLength(n)) != 0) Fail("frame differs");
  } else {
    if (got.packLen != kUnset) Fail("iPackLen written on failure");
    if (r == UHF_RFID_ERR_CRC && got.purges == 0) Fail("CRC failure without a purge");
    if (r != UHF_RFID_ERR_TIMEOUT && r != UHF_RFID_ERR_CRC && !KnownReadFailure(r)) {
      Fail("undefined result");
    }
  }
  // A call lasts at most its timeout plus one per-read wait.
  if (got.elapsed > static_cast<uint32_t>(timeout) + wait) Fail("outlasted timeout + one wait");
  return 0;
}
