// Fuzzes the reply decoding of every export in the table (exports.cpp): the
// export runs through its C entry point against a scripted reader.
//
// Input: selector (picks the export), flags (bit 0: TCP per-read wait, else
// serial; bit 1: writes fail; bit 2: the clock starts just before it
// wraps), null mask (bit i: the i-th pointer argument is null), eight
// argument bytes, then the device script (script_device.h).
//
// Aborts when an export writes outside its caller's buffers or into its
// inputs, writes an output although it failed (unless it says it may),
// returns a code that is not a result code or a reader status, sends a
// frame that is not a well-formed command, or outlasts the longest timeout.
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
// The longest fixed timeout of any export, the pause after code 0x0002 and
// one TCP per-read wait.  Exports with a caller's timeout get at most
// 65535 ms from their argument bytes.
constexpr uint32_t kLongestCallMs = 65535 + 200 + 4000;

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

  ScriptDevice dev(data + kHeader, size - kHeader, wait, (flags & 2) != 0);
  uhf::Proto().AttachDevice(&dev);
  SetNow(clockStart);
  Arena arena;
  Call call(ScriptDevice::kHandle, data + 3, data[2], arena);
  const int32_t r = e.call(call);
  const uint32_t elapsed = Now() - clockStart;
  uhf::Proto().AttachDevice(nullptr);

  if (!arena.GuardsIntact()) Fail(e, "wrote outside a caller's buffer", r);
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
  // The sensitivity test waits up to its timeout for each of its frames:
  // a reader that keeps sending keeps it going.  Every frame has at least
  // 7 bytes.
  const bool perFrame = std::strcmp(e.name, "TEST_TestSensitivity") == 0;
  const uint64_t bound = perFrame ? uint64_t{kLongestCallMs} * (dev.Position() / 7 + 1)
                                  : kLongestCallMs;
  if (elapsed > bound) Fail(e, "outlasted its timeout", r);
  return 0;
}
