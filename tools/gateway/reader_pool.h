// The gateway's readers on a few event loops in place of a thread each.
//
// Every reader's inventory runs on one of a few uhf::ReaderGroup loops:
// one loop per kReadersPerLoop readers, at most kMaxLoops, created as
// readers come; a reader keeps its loop for its life in the pool, and
// beyond kMaxLoops * kReadersPerLoop readers the loops share them evenly.
// The blocking parts of a reader's life (connecting, setting its power
// and antenna, starting its inventory) run on a few opener threads, at
// most kMaxOpeners, and as many again for the readers whose last open
// failed (so that the tries of unreachable readers, each of which can wait
// out a connect timeout, do not hold up the others' opens); a backoff is a
// timer on the openers' schedule, not a sleeping thread.  So the gateway's
// threads do not grow with its readers.
//
// Each reader's life is the worker's: connecting, reading, and on a
// failure (the loop ends its inventory with the error and the stats) the
// reader is closed, backs off (capped exponential, back to the minimum
// once a read came) and is opened again.  Its state, errors and counters
// go to GatewayState, its reads to its ReaderEvents, stamped with the
// time the library took each report off the link.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "events.h"
#include "gateway_state.h"
#include "worker.h"

namespace gw {

class ReaderPool {
 public:
  static constexpr size_t kReadersPerLoop = 64;
  static constexpr size_t kMaxLoops = 4;
  static constexpr size_t kMaxOpeners = 4;

  virtual ~ReaderPool() = default;
  // Starts a reader (connecting at once).  Its name is not in the pool.
  virtual void Add(const ReaderConfig& config, std::shared_ptr<ReaderEntry> entry,
                   std::shared_ptr<ReaderEvents> events) = 0;
  // Stops the named readers, all at once, and returns when each has
  // stopped: its inventory ended, its link closed, its entry "stopped".
  // A reader being opened is stopped when its open is done.
  virtual void Remove(const std::vector<std::string>& names) = 0;
  // Stops every reader and ends the pool's threads; Add is refused after.
  virtual void Stop() = 0;
  // The loops running now (for the logs and the tests).
  virtual size_t Loops() const = 0;
};

// The pool on the library's readers (uhf::Reader, uhf::ReaderGroup).
std::unique_ptr<ReaderPool> MakeReaderPool(GatewayState& state, Backoff backoff);

}  // namespace gw
