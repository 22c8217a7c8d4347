// uhf_rfid/reader_group.hpp - many readers' inventories on one thread.
//
// A uhf::ReaderGroup runs the continuous inventory of many readers on one
// thread of its own.  It waits for input on all their links at once,
// gathers what has arrived for about one drain interval (10 ms by
// default), then reads each link that has input once and parses the whole
// frames where they lie.  Each reader's reads of one drain go to its
// callback as one batch.  The group wakes once per drain however many
// readers it has, where a thread per reader (the background inventory)
// wakes for every report: with ten readers or more at the serial line
// rate a report costs a few microseconds of CPU, against 15 to 35 for a
// thread each (bench/reader_group_bench.cpp).
//
// Each reader keeps the policies of Reader::Inventory, with the same
// InventoryOptions and InventoryStats: damaged reports are counted and
// skipped, one-byte status frames counted, the silence check probes the
// reader and starts a silent inventory again, and every way out stops the
// reader's inventory unless the reader no longer answers.  Both parse the
// reports with the same scan, so a damaged report is skipped alone and
// the reports behind it are delivered.  One difference follows from
// parsing in place: onIdle is called once per fetchWait without reports.
// The silence check (the probe, the stop query and the restart) runs on
// the group's thread, and the reports that arrive meanwhile are delivered.
// Only the stops that end an inventory are exchanges on a short-lived
// thread for that reader, while its link is out of the loop, so they never
// hold up the others.
//
// A failure of one reader (a link lost, a silent reader, an inventory that
// ended in the reader, a callback that threw) ends that reader's inventory
// only: its onEnd gets the error and the stats, and its Reader stays in
// the group, closed or open, until Remove hands it back (to open it again
// and add it anew, for example).
//
// Thread safety.  Add, Remove, Stop and Size may be called from any
// thread; Add and Stop also from the group's callbacks, and Remove from
// them for a reader whose inventory has ended (onEnd).  The destructor
// must not run in a callback.  Callbacks (onReads, onEnd, and the
// options' onStatus and onIdle) run on the group's thread, one at a time:
// a callback that blocks holds up every reader of the group.  A reader's
// trace callback (Reader::SetTrace before Add) sees the frames the group
// parses and writes, on that thread, and the final stops' frames on theirs.  Reconnecting
// is the caller's, as with Reader::Inventory: Remove the reader that ended,
// open it again, Add it.  Linux only for now (epoll).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "uhf_rfid/reader.hpp"

namespace uhf {

class UHF_READER_API ReaderGroup {
 public:
  using Id = uint64_t;
  // The reads of one drain of one reader, in the order they came.
  using ReadsCallback = std::function<void(Id reader, const std::vector<TagRead>& reads)>;
  // Once per added reader, when its inventory has ended: the error that
  // ended it (empty for a normal end: Remove, Stop, a limit of its
  // options) and its stats, whose end says how.
  using EndCallback = std::function<void(Id reader, std::error_code ec, const InventoryStats& stats)>;

  struct Options {
    // How long input gathers between two drains of the links (1 to
    // 65535 ms; others are refused with UHF_RFID_ERR_PARAM).
    std::chrono::milliseconds drainInterval{10};
  };

  ReaderGroup();
  explicit ReaderGroup(const Options& options);
  // Stops every inventory (as Stop), then closes the readers left in it.
  ~ReaderGroup();
  ReaderGroup(const ReaderGroup&) = delete;
  ReaderGroup& operator=(const ReaderGroup&) = delete;

  // Starts the continuous inventory of an open reader and adds it.  The
  // group owns the reader until Remove.  Throws Error (and leaves reader
  // as it was) when the options are refused, the reader is closed or
  // busy, the start fails, or the group was stopped.
  Id Add(Reader&& reader, const InventoryOptions& options, ReadsCallback onReads,
         EndCallback onEnd = {});
  // Connects over TCP (as Reader::Tcp), then as above.
  Id Add(const std::string& host, uint16_t port, const InventoryOptions& options,
         ReadsCallback onReads, EndCallback onEnd = {},
         std::chrono::milliseconds connectTimeout = std::chrono::seconds(3));

  // Ends the reader's inventory (stopped in the reader; onEnd is called
  // first) and hands the reader back.  Throws Error(UHF_RFID_ERR_PARAM)
  // for an id that is not in the group, and kErrBusy when called from a
  // callback of the group for a reader whose inventory still runs.
  Reader Remove(Id reader);

  // Ends every inventory (the stops run at once, one thread each), calls
  // each onEnd, and ends the group's thread; later Adds are refused.
  // From any thread, any number of times; from a callback it only asks.
  void Stop() noexcept;

  // Readers in the group, also those whose inventory has ended.
  std::size_t Size() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace uhf
