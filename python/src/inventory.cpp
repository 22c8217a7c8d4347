// The inventory handle: the Python side of the stream of reads.
#include "native_reader.h"

namespace uhfpy {

py::object InventoryHandle::Next(double waitSeconds, size_t max) {
  if (finished_) return py::none();
  const auto deadline = std::chrono::steady_clock::now() + Ms(waitSeconds);
  std::vector<uhf::TagRead> reads;
  reads.reserve(std::min<size_t>(max, 256));
  for (;;) {
    bool more;
    {
      // Counted with the GIL held on both sides (see Busy()).
      ++waiting_;
      struct Leave {
        int& n;
        ~Leave() { --n; }
      } leave{waiting_};
      py::gil_scoped_release release;
      const auto left =
          std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      // Wake at least every 100 ms, so that Ctrl-C is seen.
      more =
          stream_->Take(reads, std::max(milliseconds(0), std::min(left, milliseconds(100))), max);
    }
    if (!reads.empty()) {
      py::list out(reads.size());
      for (size_t i = 0; i < reads.size(); ++i) {
        PyList_SET_ITEM(out.ptr(), static_cast<Py_ssize_t>(i), TagTuple(reads[i]).release().ptr());
      }
      return std::move(out);
    }
    if (!more) {
      Close(true);
      return py::none();
    }
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (std::chrono::steady_clock::now() >= deadline) return py::list();
  }
}

InventoryHandle::~InventoryHandle() {
  if (finished_) return;
  finished_ = true;
  py::gil_scoped_release release;
  try {
    owner_->StopStream(stream_);
  } catch (...) {
    // Nobody is left to take the error.
  }
}

py::object InventoryHandle::Close(bool raiseErrors) {
  if (finished_) {
    // Closed already (a generator's end swallows the error): the error
    // that ended the inventory is still there for a caller that asks.
    if (raiseErrors) {
      py::gil_scoped_release release;
      (void)stream_->Outcome();
    }
    return StatsTuple(stats_);
  }
  finished_ = true;
  try {
    // Taken into stats_ with the GIL held: a Next() on another thread may
    // read them meanwhile (a stream closed at the program's end).
    uhf::InventoryStats stats;
    {
      py::gil_scoped_release release;
      stats = owner_->StopStream(stream_);
    }
    stats_ = stats;
  } catch (const uhf::Error&) {
    stats_ = stream_->Stats();  // what came before the failure
    if (raiseErrors) throw;
  }
  return StatsTuple(stats_);
}

}  // namespace uhfpy
