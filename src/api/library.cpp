// The library's one protocol instance.  It is constructed when the library
// is loaded (static initialisation, before any export can run) and destroyed
// at unload; destroying it closes nothing.
//
// UHF_RFID_TRACE: when this environment variable names a file (or is "-"
// for stderr) at load, every frame the instance writes or accepts, and
// every byte it passes over, is written there as one readable line.  The
// variable is read once; unset, the instance has no trace sink and the
// exchange runs exactly as without this feature.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/trace_text.h"
#include "base/trace.h"
#include "protocol/uhf_rfid_proto.h"

namespace uhf {

namespace {

CUHFRFIDProto g_proto;

const char* DiscardName(DiscardReason reason) {
  switch (reason) {
    case DiscardReason::kNoise: return "noise";
    case DiscardReason::kBadCrc: return "bad CRC";
    case DiscardReason::kWrongCode: return "wrong code";
    case DiscardReason::kPurge: return "purge";
  }
  return "?";
}

// Writes one line per event, prefixed with the seconds since the trace
// began, and flushes it so that a crash loses nothing.
class EnvTraceSink final : public ITraceSink {
 public:
  EnvTraceSink() {
    const char* target = std::getenv("UHF_RFID_TRACE");
    if (target == nullptr || *target == '\0') return;
    if (std::strcmp(target, "-") == 0) {
      out_ = stderr;
    } else {
      out_ = std::fopen(target, "a");
      owned_ = out_ != nullptr;
    }
    if (out_ == nullptr) return;
    start_ = std::chrono::steady_clock::now();
    g_proto.SetTraceSink(this);
  }
  ~EnvTraceSink() override {
    if (out_ == nullptr) return;
    g_proto.SetTraceSink(nullptr);
    if (owned_) std::fclose(out_);
  }
  EnvTraceSink(const EnvTraceSink&) = delete;
  EnvTraceSink& operator=(const EnvTraceSink&) = delete;

  void OnFrame(TraceDirection direction, const uint8_t* frame, size_t length) override {
    Line(DescribeFrameText(direction == TraceDirection::kSent, frame, length));
  }
  void OnDiscard(DiscardReason reason, const uint8_t* bytes, size_t length) override {
    Line(DescribeDiscardText(DiscardName(reason), bytes, length));
  }

 private:
  void Line(const std::string& text) {
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::fprintf(out_, "%10.6f %s\n", t, text.c_str());
    std::fflush(out_);
  }

  FILE* out_ = nullptr;
  bool owned_ = false;
  std::chrono::steady_clock::time_point start_;
};

// Constructed after g_proto (same file, later definition), destroyed before.
EnvTraceSink g_envTrace;

}  // namespace

CUHFRFIDProto& Proto() { return g_proto; }

}  // namespace uhf
