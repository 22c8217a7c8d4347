// One inventory's policy, in named steps: the start, what each fetch
// result does to the stats and the run (reads delivered, damaged reports
// counted and skipped, status frames, link failures), the idle tick and
// the silence check with its probe and restart, and the stop on every way
// out.  Reader::Inventory and the background inventory drive the steps
// with blocking fetches; a ReaderGroup drives the same steps with the
// reports it parses out of its own buffers, so each rule has one home.
#pragma once

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "reader/reader_impl.h"
#include "reader/report_scan.h"

namespace uhf {

class InventoryRun {
 public:
  using Clock = std::chrono::steady_clock;

  // Checks the options (Error(UHF_RFID_ERR_PARAM)) and clears stats.
  // lockPerStep: each engine step takes the reader's lock (the caller
  // does not hold it).  onTag gets every read.
  InventoryRun(Reader::Impl& impl, const InventoryOptions& options, const TagCallback& onTag,
               bool lockPerStep, InventoryStats& stats);

  // Sends the start.  Throws with end kStartFailed, or for a closed reader.
  void Start();
  // The run is over by its own limits: a stop was asked (the reader's
  // stopRequested), the duration passed, or maxReads reads were taken.
  bool LimitReached() const;
  // The wait of the next blocking fetch: fetchWait, cut to what is left
  // of the duration.
  int32_t FetchWait() const;
  // One blocking fetch of a report, with that wait (the loops of Reader):
  // the result of one report as the engine's fetcher gives it (0 with
  // record written, a status, UHF_RFID_ERR_CRC, UHF_RFID_ERR_RESPONSE),
  // UHF_RFID_ERR_TIMEOUT when none came, or the link's error.  The reports
  // are parsed where they lie in a buffer of the run's own (ReportScan):
  // none is thrown away with a damaged one.
  int32_t Fetch(UHF_RFID_TagUii& record);
  // What one fetch result does, for any result but UHF_RFID_ERR_TIMEOUT
  // (which is Idle's): a read is counted and handed to onTag; a damaged
  // report or a status frame is counted and the run goes on.  False when
  // the run is over (onTag's false, maxTags).  Any other result ends the
  // run: throws with end kLinkFailed or kFetchFailed.
  bool Take(int32_t result, const UHF_RFID_TagUii& record);
  // A fetch wait without a report: calls onIdle, and says whether the
  // silence check is due.
  bool Idle();
  // The silence check (blocking exchanges): the probe, the question
  // whether the inventory still runs in the reader, the restart.  Returns
  // when the inventory goes on; throws with end kReaderSilent,
  // kInventoryEnded, kFetchFailed or kStartFailed.
  void CheckSilence();

  // The same check in steps, for a loop that reads the replies with the
  // reports (a ReaderGroup): each step writes one command and returns the
  // reply to look for and how long to wait for it; the reports that come
  // meanwhile are taken as ever.  A reply's result is what the engine's
  // exchange would give for it (0 or UHF_RFID_ERR_CRC for the probe,
  // UHF_RFID_ERR_TIMEOUT when none came in time, or the link's error).
  // Each throws as CheckSilence does.
  struct Awaited {
    uint16_t code;
    std::chrono::milliseconds wait;
  };
  Awaited SendProbe();
  // The probe's reply: on to the question whether the inventory runs.
  Awaited ProbeAnswered(int32_t result);
  // The stop's reply (its result and length): the inventory starts again.
  void StopAnswered(int32_t result, uint8_t replyLength);
  // The normal end: stops the reader's inventory.  Throws with end
  // kStopFailed; otherwise end is kCompleted.
  void Finish();
  // After a failure of any step, or an exception of a callback (end still
  // kNotStarted: kCallbackThrew): stops the reader's inventory unless the
  // reader no longer answers.  Never throws.
  void Abort() noexcept;

  const InventoryOptions& options() const { return options_; }

 private:
  template <typename F>
  auto Step(F&& f);
  int32_t StopInReader();
  int32_t StopExchange(uint8_t* replyLength);
  // The judges of the silence check's replies (see CheckSilence).
  std::string Quiet() const;
  void JudgeProbe(int32_t result);
  void JudgeStop(int32_t result, uint8_t replyLength);
  void Restart();
  int32_t FetchReport(CUHFRFIDProto& engine, UHF_RFID_TagUii& record, int32_t waitMs);
  Error Failed(InventoryEnd end, int32_t code, const std::string& context);
  std::chrono::milliseconds Since(Clock::time_point t) const;

  Reader::Impl& impl_;
  const InventoryOptions& options_;
  const TagCallback& onTag_;
  const bool lockPerStep_;
  InventoryStats& stats_;
  const char* what_;
  int32_t fetchMs_ = 0;
  int32_t stopMs_ = 0;
  DeviceHandle handle_ = UHF_RFID_INVALID_HANDLE;
  Clock::time_point start_;
  Clock::time_point lastHeard_;
  std::set<std::vector<uint8_t>> seen_;
  ReportScan scan_;  // Fetch's (allocated by the first)
};

}  // namespace uhf
