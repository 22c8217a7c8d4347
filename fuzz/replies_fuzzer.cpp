// Fuzzes the reply decoding of every export in the table (exports.cpp): the
// export runs through its C entry point against a scripted reader.
//
// Input: selector (picks the export), flags (bit 0: TCP per-read wait, else
// serial; bit 1: writes fail; bit 2: the clock starts just before it
// wraps; bit 3: buffers of a documented room are exactly that large; bit
// 4: after the script the reader floods the line with frames of code
// 0x00F0 + bits 5..7, without end), null mask (bit i: the i-th pointer
// argument is null), eight argument bytes, then the device script
// (script_device.h).
//
// Aborts when an export writes outside its caller's buffers, past a
// buffer's documented room, or into its inputs, writes an output although
// it failed (unless it says it may), returns a code that is not a result
// code or a reader status, sends a frame that is not a well-formed
// command, or takes longer on the virtual clock than its own timeouts
// (and pauses) plus a margin.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "uhf_rfid_names.h"
#include "exports.h"
#include "protocol/frame.h"
#include "protocol/uhf_rfid_proto.h"
#include "script_device.h"

namespace {

using namespace uhffuzz;

constexpr size_t kHeader = 3 + kArgBytes;
// How far past its budget (BudgetOf) an export may return: reads are
// bounded by the time left, so only the last read can reach past it.
constexpr int64_t kMarginMs = 50;
// A flood's bytes come one per virtual millisecond on both links: the
// engine must keep testing its deadline while bytes never stop coming, and
// a flood that waits out a 65 s timeout costs the fuzzer 65536 bytes.
constexpr uint32_t kFloodByteUs = 1000;

[[noreturn]] void Fail(const ExportEntry& e, const char* what, int32_t r) {
  std::fprintf(stderr, "replies_fuzzer: %s: %s (result %d)\n", e.name, what, r);
  std::abort();
}

bool DefinedResult(const ExportEntry& e, int32_t r) {
  if (r == UHF_RFID_OK) return true;
  if (e.rawStatus && r > 0 && r <= 255) return true;
  if (r > 1 && r < 255) return true;  // a reader status passed through
  return UHF_RFID_FindResult(r) != nullptr;
}

bool WellFormedCommand(const std::vector<uint8_t>& f) {
  if (f.size() < uhf::FrameLength(0) || f[0] != uhf::kStartByte || f[1] != uhf::kDirCommand) {
    return false;
  }
  const size_t n = f[uhf::kOffLength];
  return f.size() == uhf::FrameLength(n) &&
         uhf::CalcCrc16(f.data(), uhf::CommandCrcSpan(n)) == uhf::GetU16(&f[uhf::kOffPayload + n]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  const ExportEntry& e = Exports()[data[0] % ExportCount()];
  const uint8_t flags = data[1];
  const uint32_t wait = (flags & 1) ? 4000u : 50u;
  const uint32_t clockStart = (flags & 4) ? 0xFFFFFFFFu - 5000u : 1000u;

  const bool exactRoom = (flags & 8) != 0;

  ScriptDevice dev(data + kHeader, size - kHeader, wait, (flags & 2) != 0);
  if (flags & 16) {
    const uint16_t code = static_cast<uint16_t>(0x00F0 + (flags >> 5));
    dev.SetEndlessTail(ResponseFrame(code, {0x00, 0x01, 0x02, 0x03}), kFloodByteUs);
  }
  uhf::Proto().AttachDevice(&dev);
  SetNow(clockStart);
  Arena arena;
  Call call(ScriptDevice::kHandle, data + 3, data[2], arena, exactRoom);
  const int32_t r = e.call(call);
  const uint32_t elapsed = Now() - clockStart;
  uhf::Proto().AttachDevice(nullptr);

  if (!arena.GuardsIntact()) Fail(e, "wrote outside a caller's buffer", r);
  for (const Call::Room& room : call.Rooms()) {
    if (!call.UnchangedFrom(room.pointer, room.room)) Fail(e, "wrote past a documented room", r);
  }
  if (!arena.InputsUnchanged()) Fail(e, "wrote into an input", r);
  if (r != UHF_RFID_OK && !e.writesOnFailure && !arena.ContentsUnchanged(false)) {
    Fail(e, "wrote an output although it failed", r);
  }
  if (r == UHF_RFID_OK) {
    static std::vector<Verify> checks;
    if (checks.empty()) {
      for (size_t i = 0; i < ExportCount(); ++i) checks.push_back(VerifierOf(Exports()[i]));
    }
    if (Verify check = checks[static_cast<size_t>(&e - Exports())]) {
      if (const char* why = check(call)) Fail(e, why, r);
    }
  }
  if (!DefinedResult(e, r)) Fail(e, "returned an undefined result", r);
  for (const auto& w : dev.writes) {
    if (!e.rawWrites && !WellFormedCommand(w)) Fail(e, "sent a malformed command frame", r);
  }
  // Its own budget: the sensitivity test has one timeout per frame it
  // received, and every frame has at least 7 bytes.
  const uint64_t bytesRead = dev.Position() + dev.TailBytes();
  const int64_t budget = BudgetOf(e, call, bytesRead / 7);
  if (budget < 0) Fail(e, "has no time budget in the table", r);
  // A frame once begun is read to its end before the deadline is tested
  // again: under a flood, one longest frame's time on the line more.
  const int64_t frameMs = (flags & 16) ? int64_t{uhf::FrameLength(255)} * kFloodByteUs / 1000 : 0;
  if (static_cast<int64_t>(elapsed) > budget + kMarginMs + frameMs) {
    std::fprintf(stderr, "replies_fuzzer: %s took %u ms, budget %lld ms\n", e.name, elapsed,
                 static_cast<long long>(budget));
    Fail(e, "outlasted its timeout", r);
  }
  return 0;
}
