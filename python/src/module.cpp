// _uhf_rfid: the native half of the uhf_rfid Python package.  A thin layer
// over uhf::Reader, the bundled simulator and the EPC codec; the Python
// modules of the package (uhf_rfid/*.py) give it its Pythonic shape, check
// the arguments and turn its tuples into named records.
//
// Threads and the GIL: every call that can block (anything that talks to a
// reader or waits for one) releases the GIL, so that readers on several
// Python threads run in parallel.  Callbacks that the library runs on its
// own threads (trace, firmware progress) take the GIL before they touch a
// Python object.  A Python exception raised in such a callback is kept,
// ends the operation through a C++ exception, and is raised again once the
// operation has unwound.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "simulator.h"
#include "uhf_rfid/epc.hpp"
#include "uhf_rfid/reader.hpp"

namespace py = pybind11;
using std::chrono::milliseconds;

namespace {

using Bytes = std::vector<uint8_t>;
using Release = py::call_guard<py::gil_scoped_release>;

// The Python exception factory of the package (uhf_rfid.errors.make_error):
// called with (code, name, message), it returns the exception to raise.
// Kept for the life of the process (never released: it may be needed while
// the interpreter shuts down).
PyObject* g_errorFactory = nullptr;

Bytes ToBytes(const py::bytes& b) {
  const std::string s = b;
  return Bytes(s.begin(), s.end());
}
py::bytes FromBytes(const uint8_t* data, size_t size) {
  return py::bytes(reinterpret_cast<const char*>(data), size);
}
py::bytes FromBytes(const Bytes& b) { return FromBytes(b.data(), b.size()); }
uhf::ByteView View(const Bytes& b) { return uhf::ByteView{b.data(), b.size()}; }

// Passwords arrive as four bytes; the text of the error never shows them.
uhf::Password ToPassword(const py::bytes& b) {
  const std::string s = b;
  if (s.size() != 4) throw py::value_error("a password is 4 bytes");
  uhf::Password p{};
  for (size_t i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(s[i]);
  return p;
}

milliseconds Ms(double seconds) {
  if (!(seconds >= 0) || seconds > 1e7) throw py::value_error("a time must be 0 .. 1e7 seconds");
  return milliseconds(static_cast<int64_t>(seconds * 1000.0 + 0.5));
}

double Epoch(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// A Python exception caught on a thread of the library, carried across
// the C++ frames of the operation.
struct CallbackFailed : std::exception {
  const char* what() const noexcept override { return "a Python callback raised"; }
};
struct PendingError {
  std::optional<py::error_already_set> error;  // touched with the GIL held only
  void RaiseIfAny() {
    if (error) {
      py::error_already_set e = std::move(*error);
      error.reset();
      throw e;
    }
  }
};

// Runs a blocking operation with the GIL released; a callback's exception
// (kept in pending) is raised in place of the CallbackFailed that ended it.
template <typename F>
auto Blocking(PendingError& pending, F&& f) -> decltype(f()) {
  try {
    py::gil_scoped_release release;
    return f();
  } catch (const CallbackFailed&) {
    pending.RaiseIfAny();
    throw;
  }
}

// The package's TagRead class (a NamedTuple: a tuple subtype without
// instance dictionary), set at import; reads are built as its instances
// directly, which saves a Python call per read.
PyTypeObject* g_tagReadType = nullptr;

py::object TagTuple(const uhf::TagRead& t) {
  PyTypeObject* type = g_tagReadType != nullptr ? g_tagReadType : &PyTuple_Type;
  PyObject* o = type->tp_alloc(type, 6);
  if (o == nullptr) throw py::error_already_set();
  py::object result = py::reinterpret_steal<py::object>(o);
  PyTuple_SET_ITEM(o, 0, FromBytes(t.uii).release().ptr());
  PyTuple_SET_ITEM(o, 1, PyLong_FromLong(t.pc));
  PyTuple_SET_ITEM(o, 2, PyLong_FromLong(t.rssi));
  PyTuple_SET_ITEM(o, 3, PyLong_FromLong(t.antenna));
  PyTuple_SET_ITEM(o, 4, PyFloat_FromDouble(Epoch(t.time)));
  PyTuple_SET_ITEM(o, 5, PyBool_FromLong(t.gb ? 1 : 0));
  return result;
}

py::list ReportList(const std::vector<uhf::AccessReport>& reports) {
  py::list out;
  for (const uhf::AccessReport& r : reports) {
    out.append(py::make_tuple(FromBytes(r.bytes.data(), r.bytes.size()), FromBytes(r.uii),
                              FromBytes(r.data)));
  }
  return out;
}

py::tuple StatsTuple(const uhf::InventoryStats& s) {
  return py::make_tuple(s.reads, s.tags, s.damaged, s.statusFrames,
                        static_cast<double>(s.elapsed.count()) / 1000.0);
}

// ---- Inventory stream -------------------------------------------------------
// The reader's background inventory feeding a bounded queue.  The library's
// thread pushes each read (waiting while the queue is full, so no read is
// lost and the reader's own buffering absorbs the pause); the Python side
// drains it in batches.  Closing wakes a waiting producer before the
// background inventory is stopped, so the stop never waits on a full queue.
class Stream {
 public:
  explicit Stream(size_t capacity) : capacity_(capacity) {}

  void Push(const uhf::TagRead& t) {
    std::unique_lock<std::mutex> lock(mu_);
    space_.wait(lock, [&] { return queue_.size() < capacity_ || closed_; });
    if (closed_) return;
    queue_.push_back(t);
    if (queue_.size() == 1) data_.notify_one();
    if (queue_.size() == kBatch) batchWait_.notify_one();
  }
  void End(std::error_code ec, const uhf::InventoryStats& stats) {
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
    endCode_ = ec;
    stats_ = stats;
    data_.notify_all();
    batchWait_.notify_all();
  }
  // Waits up to wait for reads (GIL released by the caller); moves up to
  // max of them into out.  Returns false once the inventory has ended and
  // every read was taken.
  bool Take(std::vector<uhf::TagRead>& out, milliseconds wait, size_t max) {
    std::unique_lock<std::mutex> lock(mu_);
    data_.wait_for(lock, wait, [&] { return !queue_.empty() || ended_; });
    // A fast stream is taken in batches: a waking thread and a GIL
    // hand-over per read cost more than the read.  The wait for more is
    // short (kCoalesce), so a read reaches Python at most that late; a
    // slow stream (under a read per millisecond since the last take) is
    // not held back at all, which would only add a wake-up per read.
    const auto now = std::chrono::steady_clock::now();
    const bool fast = lastTaken_ * std::chrono::milliseconds(1) > now - lastTake_;
    if (fast && !queue_.empty() && queue_.size() < kBatch && !ended_) {
      batchWait_.wait_for(lock, kCoalesce, [&] { return queue_.size() >= kBatch || ended_; });
    }
    const size_t n = std::min(max, queue_.size());
    if (n > 0) {
      lastTake_ = now;
      lastTaken_ = n;
    }
    for (size_t i = 0; i < n; ++i) {
      out.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    if (n > 0) space_.notify_one();
    return !(ended_ && queue_.empty() && n == 0);
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    space_.notify_all();
  }
  bool Ended() {
    std::lock_guard<std::mutex> lock(mu_);
    return ended_;
  }

 private:
  static constexpr size_t kBatch = 64;
  static constexpr milliseconds kCoalesce{2};
  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable data_, space_, batchWait_;
  std::deque<uhf::TagRead> queue_;
  std::chrono::steady_clock::time_point lastTake_{};
  size_t lastTaken_ = 0;
  bool ended_ = false, closed_ = false;
  std::error_code endCode_;
  uhf::InventoryStats stats_;
};

class NativeReader;

// What Python holds while it iterates an inventory.
class InventoryHandle {
 public:
  InventoryHandle(NativeReader* owner, std::shared_ptr<Stream> stream)
      : owner_(owner), stream_(std::move(stream)) {}
  // A handle dropped without close() (a generator collected mid-loop)
  // still stops the reader's inventory.  The reader outlives the handle
  // (keep_alive in the binding).
  ~InventoryHandle();
  // A list of read tuples; an empty list when none came within wait; None
  // once the inventory has ended (raising the error that ended it).
  py::object Next(double waitSeconds, size_t max);
  // Stops the reader's inventory; returns its stats.  raise_errors=False
  // swallows the error that ended it (a generator closed by break).
  py::object Close(bool raiseErrors);
  bool Closed() const { return finished_; }

 private:
  NativeReader* owner_;
  std::shared_ptr<Stream> stream_;
  bool finished_ = false;
  uhf::InventoryStats stats_;
};

// ---- The reader -------------------------------------------------------------

class NativeReader {
 public:
  explicit NativeReader(uhf::Reader r) : r_(std::move(r)) {}
  ~NativeReader() {
    py::gil_scoped_release release;
    CloseLocked();
  }

  static std::unique_ptr<NativeReader> Tcp(const std::string& host, uint16_t port,
                                           double timeout) {
    const milliseconds t = Ms(timeout);
    py::gil_scoped_release release;
    return std::make_unique<NativeReader>(uhf::Reader::Tcp(host, port, t));
  }
  static std::unique_ptr<NativeReader> Serial(const std::string& path) {
    py::gil_scoped_release release;
    return std::make_unique<NativeReader>(uhf::Reader::Serial(path));
  }

  void Close() {
    py::gil_scoped_release release;
    CloseLocked();
  }

  uhf::Reader& r() { return r_; }
  PendingError& pending() { return pending_; }

  std::unique_ptr<InventoryHandle> StartInventory(double duration, bool gb, size_t maxReads,
                                                  size_t maxTags, double silence,
                                                  uint8_t option, uint32_t param,
                                                  size_t capacity) {
    uhf::InventoryOptions o;
    o.duration = Ms(duration);
    o.gb = gb;
    o.maxReads = maxReads;
    o.maxTags = maxTags;
    o.silenceLimit = Ms(silence);
    o.option = option;
    o.param = param;
    auto stream = std::make_shared<Stream>(capacity == 0 ? 1 : capacity);
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(streamMu_);
      r_.StartBackgroundInventory(
          o, [stream](const uhf::TagRead& t) { stream->Push(t); },
          [stream](std::error_code ec, const uhf::InventoryStats& s) { stream->End(ec, s); });
      stream_ = stream;
    }
    return std::make_unique<InventoryHandle>(this, stream);
  }

  // Closes the stream and stops the background inventory (GIL released).
  uhf::InventoryStats StopStream(const std::shared_ptr<Stream>& stream) {
    std::lock_guard<std::mutex> lock(streamMu_);
    stream->Close();
    if (stream_ != stream) return {};  // already stopped by close()
    stream_.reset();
    return r_.StopBackgroundInventory();
  }

  void SetTrace(py::object callback) {
    uhf::TraceCallback cb;
    std::shared_ptr<py::object> holder;
    if (!callback.is_none()) {
      holder = std::make_shared<py::object>(std::move(callback));
      cb = [holder](const uhf::TraceEvent& e) {
        const std::string line = uhf::DescribeTraceEvent(e);
        py::gil_scoped_acquire gil;
        try {
          (*holder)(static_cast<int>(e.kind), static_cast<int>(e.reason), Epoch(e.time),
                    FromBytes(e.bytes.data, e.bytes.size), e.passwordMasked, line);
        } catch (py::error_already_set& err) {
          // A trace callback cannot end the exchange it watches.
          err.discard_as_unraisable("uhf_rfid trace callback");
        }
      };
    }
    // The callback being replaced drops its copy of the old holder without
    // the GIL; this copy keeps the object alive until the GIL is back.
    std::shared_ptr<py::object> old = std::move(traceHolder_);
    traceHolder_ = holder;
    {
      py::gil_scoped_release release;
      r_.SetTrace(std::move(cb));
    }
    old.reset();
  }

 private:
  void CloseLocked() {
    std::shared_ptr<Stream> s;
    {
      std::lock_guard<std::mutex> lock(streamMu_);
      s = stream_;
    }
    if (s) {
      try {
        StopStream(s);
      } catch (...) {
        // Closing: the error that ended the inventory has no one to go to.
      }
    }
    r_.Close();
  }

  uhf::Reader r_;
  std::mutex streamMu_;
  std::shared_ptr<Stream> stream_;
  std::shared_ptr<py::object> traceHolder_;
  PendingError pending_;
};

py::object InventoryHandle::Next(double waitSeconds, size_t max) {
  if (finished_) return py::none();
  const auto deadline = std::chrono::steady_clock::now() + Ms(waitSeconds);
  std::vector<uhf::TagRead> reads;
  reads.reserve(std::min<size_t>(max, 256));
  for (;;) {
    bool more;
    {
      py::gil_scoped_release release;
      const auto left = std::chrono::duration_cast<milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // Wake at least every 100 ms, so that Ctrl-C is seen.
      more = stream_->Take(reads, std::max(milliseconds(0), std::min(left, milliseconds(100))),
                           max);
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
  if (finished_) return StatsTuple(stats_);
  finished_ = true;
  try {
    py::gil_scoped_release release;
    stats_ = owner_->StopStream(stream_);
  } catch (const uhf::Error&) {
    if (raiseErrors) throw;
  }
  return StatsTuple(stats_);
}

// ---- The simulator ------------------------------------------------------------

uhfsim::FaultOptions FaultsFrom(const py::dict& d) {
  uhfsim::FaultOptions f;
  for (auto item : d) {
    const std::string k = py::str(item.first);
    py::handle v = item.second;
    if (k == "seed") f.seed = v.cast<uint64_t>();
    else if (k == "drop_rate") f.dropRate = v.cast<double>();
    else if (k == "stall_rate") f.stallRate = v.cast<double>();
    else if (k == "stall_ms") f.stallMs = v.cast<uint32_t>();
    else if (k == "crc_rate") f.crcRate = v.cast<double>();
    else if (k == "noise_rate") f.noiseRate = v.cast<double>();
    else if (k == "noise_max_bytes") f.noiseMaxBytes = v.cast<uint32_t>();
    else if (k == "duplicate_rate") f.duplicateRate = v.cast<double>();
    else if (k == "reboot_rate") f.rebootRate = v.cast<double>();
    else if (k == "reboot_ms") f.rebootMs = v.cast<uint32_t>();
    else if (k == "flood_rate") f.floodRate = v.cast<double>();
    else if (k == "flood_ms") f.floodMs = v.cast<uint32_t>();
    else if (k == "linger_rate") f.lingerRate = v.cast<double>();
    else throw py::value_error("unknown fault option: " + k);
  }
  return f;
}

class NativeSimulator {
 public:
  NativeSimulator(uint32_t bytesPerSecond, const py::dict& faults) {
    uhfsim::Options o;
    o.bytesPerSecond = bytesPerSecond;
    o.faults = FaultsFrom(faults);
    sim_ = std::make_unique<uhfsim::Simulator>(o);
  }
  ~NativeSimulator() { Stop(); }
  uint16_t ListenTcp(uint16_t port) { return sim_->ListenTcp(port); }
  std::string OpenPty() { return sim_->OpenPty(); }
  void Stop() {
    if (!sim_) return;
    py::gil_scoped_release release;
    sim_->Stop();
  }
  void SetFaults(const py::dict& d) {
    const uhfsim::FaultOptions f = FaultsFrom(d);
    py::gil_scoped_release release;
    sim_->SetFaults(f);
  }
  py::dict FaultCounts() {
    uhfsim::FaultCounts c;
    {
      py::gil_scoped_release release;
      c = sim_->Faults();
    }
    py::dict d;
    d["frames"] = c.frames;
    d["drops"] = c.drops;
    d["stalls"] = c.stalls;
    d["crc_errors"] = c.crcErrors;
    d["noise"] = c.noise;
    d["duplicates"] = c.duplicates;
    d["reboots"] = c.reboots;
    d["floods"] = c.floods;
    d["lingers"] = c.lingers;
    return d;
  }
  // The ISO tags in the field that an inventory can report: (uii, pc,
  // rssi, antenna, killed).
  py::list Tags() {
    std::vector<uhfsim::IsoTag> tags;
    {
      py::gil_scoped_release release;
      tags = sim_->WithModel([](uhfsim::ReaderModel& m) { return m.isoField.tags; });
    }
    py::list out;
    for (const uhfsim::IsoTag& t : tags) {
      out.append(py::make_tuple(FromBytes(t.Uii()), t.Pc(), t.rssi, t.antenna, t.killed));
    }
    return out;
  }
  // The words of a bank of tag index (for checking what a write did).
  std::vector<uint16_t> Bank(size_t index, uint8_t bank) {
    py::gil_scoped_release release;
    return sim_->WithModel([&](uhfsim::ReaderModel& m) -> std::vector<uint16_t> {
      if (index >= m.isoField.tags.size() || bank > 3) throw py::index_error("no such tag or bank");
      return m.isoField.tags[index].banks[bank];
    });
  }
  void SetTags(const py::list& tags) {
    std::vector<uhfsim::IsoTag> made;
    for (auto item : tags) {
      auto t = item.cast<py::tuple>();
      made.push_back(uhfsim::MakeIsoTag(ToBytes(t[0].cast<py::bytes>()),
                                        ToBytes(t[1].cast<py::bytes>()), t[2].cast<size_t>(),
                                        t[3].cast<uint32_t>(), t[4].cast<uint32_t>()));
    }
    py::gil_scoped_release release;
    sim_->WithModel([&](uhfsim::ReaderModel& m) { m.isoField.tags = std::move(made); });
  }
  void DemoTags() {
    py::gil_scoped_release release;
    sim_->WithModel([](uhfsim::ReaderModel& m) { m.isoField.tags = uhfsim::DemoIsoTags(); });
  }
  void SetReportInterval(uint32_t us, uint32_t perTick) {
    py::gil_scoped_release release;
    sim_->WithModel([&](uhfsim::ReaderModel& m) {
      m.isoField.reportIntervalUs = us;
      m.isoField.reportsPerTick = perTick == 0 ? 1 : perTick;
    });
  }
  // The next command of this code is answered with one bare status frame
  // (a reader that refuses it), or the link is dropped (close = true).
  void ReplyStatus(uint16_t code, uint8_t status) {
    sim_->ScriptNext(code, {uhfsim::Reply(code, status)});
  }
  void ReplyBadCrc(uint16_t code) { sim_->ScriptNext(code, {uhfsim::ReplyBadCrc(code, 0)}); }
  void ReplySilence(uint16_t code) { sim_->ScriptNext(code, {uhfsim::Delay(1)}); }
  void DropOn(uint16_t code) { sim_->ScriptNext(code, {uhfsim::CloseLink()}); }
  py::list Received() {
    std::vector<uhfsim::Command> cmds;
    {
      py::gil_scoped_release release;
      cmds = sim_->Received();
    }
    py::list out;
    for (const auto& c : cmds) out.append(py::make_tuple(c.code, FromBytes(c.payload)));
    return out;
  }
  void ClearReceived() { sim_->ClearReceived(); }
  size_t Connections() const { return sim_->Connections(); }
  py::bytes LastFirmware() {
    Bytes image = sim_->WithModel([](uhfsim::ReaderModel& m) { return m.firmware.image; });
    return FromBytes(image);
  }

 private:
  std::unique_ptr<uhfsim::Simulator> sim_;
};

// ---- EPC ------------------------------------------------------------------------

py::dict EpcResultDict(const uhf::epc::Result& r) {
  py::dict d;
  d["scheme"] = r.scheme;
  d["uri"] = r.uri;
  d["tag_uri"] = r.tag_uri;
  d["element_string"] = r.element_string;
  py::list fields;
  for (const auto& f : r.fields) fields.append(py::make_tuple(f.name, f.value));
  d["fields"] = fields;
  d["error"] = r.error;
  d["error_field"] = r.error_field;
  d["hex"] = r.hex;
  d["raw_uri"] = r.raw_uri;
  d["header_scheme"] = r.header_scheme;
  return d;
}

py::tuple EncodingTuple(const uhf::epc::Encoding& e) {
  return py::make_tuple(FromBytes(e.epc), e.error, e.error_field);
}

}  // namespace

PYBIND11_MODULE(_uhf_rfid, m) {
  m.doc() = "Native half of the uhf_rfid package; use the uhf_rfid modules instead.";

  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const uhf::Error& e) {
      if (g_errorFactory != nullptr) {
        py::object exc = py::reinterpret_borrow<py::object>(g_errorFactory)(
            e.code(), e.name(), e.what());
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.ptr())), exc.ptr());
      } else {
        PyErr_SetString(PyExc_RuntimeError, e.what());
      }
    }
  });

  m.def(
      "set_error_factory",
      [](py::object f) {
        f.inc_ref();
        g_errorFactory = f.ptr();
      },
      "Sets the callable (code, name, message) -> exception used for reader errors.");
  m.def(
      "set_tagread_type",
      [](py::object cls) {
        if (!PyType_Check(cls.ptr()) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls.ptr()),
                                                          &PyTuple_Type)) {
          throw py::type_error("TagRead must be a tuple subtype");
        }
        cls.inc_ref();  // kept for the life of the process
        g_tagReadType = reinterpret_cast<PyTypeObject*>(cls.ptr());
      },
      "Sets the class (a tuple subtype of six fields) that reads are built as.");
  m.def("result_name", &uhf::ResultName, "The name of a result code.");
  m.def("result_description", &uhf::ResultDescription, "A sentence for a result code.");
  m.def(
      "describe_frame",
      [](bool sent, const py::bytes& frame) {
        const Bytes b = ToBytes(frame);
        return uhf::DescribeFrame(sent, View(b));
      },
      "One readable line for a frame.");

  py::class_<InventoryHandle>(m, "InventoryHandle")
      .def("next", &InventoryHandle::Next, py::arg("wait"), py::arg("max") = 4096)
      .def("close", &InventoryHandle::Close, py::arg("raise_errors") = true)
      .def_property_readonly("closed", &InventoryHandle::Closed);

  py::class_<NativeReader> r(m, "Reader");
  r.def_static("tcp", &NativeReader::Tcp)
      .def_static("serial", &NativeReader::Serial)
      .def("close", &NativeReader::Close)
      // Even the quick calls release the GIL: they may wait for the reader's
      // lock, whose holder may need the GIL for a callback.
      .def("is_open", [](NativeReader& s) { return s.r().IsOpen(); }, Release())
      .def("link", [](NativeReader& s) { return s.r().Link(); }, Release())
      .def("set_trace", &NativeReader::SetTrace)
      .def("start_inventory", &NativeReader::StartInventory, py::keep_alive<0, 1>())
      .def("stop_inventory", [](NativeReader& s) { s.r().StopInventory(); }, Release())
      // The same inventory through the C++ API alone, each read counted and
      // dropped: the floor that the benchmark sets the Python iterator
      // against.
      .def("count_inventory",
           [](NativeReader& s, double duration, bool gb) {
             uhf::InventoryOptions o;
             o.duration = Ms(duration);
             o.gb = gb;
             size_t reads = 0;
             const uhf::InventoryStats st = s.r().Inventory(o, [&](const uhf::TagRead& t) {
               reads += t.uii.size() < 256 ? 1 : 0;
               return true;
             });
             return std::make_pair(reads, static_cast<double>(st.elapsed.count()) / 1000.0);
           },
           Release())
      .def("background_running",
           [](NativeReader& s) { return s.r().BackgroundInventoryRunning(); }, Release())
      // Information and state.
      .def("info",
           [](NativeReader& s) {
             uhf::DeviceInfo i;
             {
               py::gil_scoped_release release;
               i = s.r().Info();
             }
             return py::make_tuple(FromBytes(i.infoA, sizeof i.infoA),
                                   FromBytes(i.infoB, sizeof i.infoB),
                                   FromBytes(i.infoC, sizeof i.infoC),
                                   FromBytes(i.infoD, sizeof i.infoD));
           })
      .def("get_device_state", [](NativeReader& s) { return s.r().GetDeviceState(); }, Release())
      .def("get_temperature",
           [](NativeReader& s) {
             const auto t = s.r().GetTemperature();
             return std::make_pair(t.first, t.second);
           },
           Release())
      .def("set_temperature",
           [](NativeReader& s, uint8_t a, uint8_t b) { s.r().SetTemperature(a, b); }, Release())
      .def("reboot", [](NativeReader& s) { s.r().Reboot(); }, Release())
      .def("save_settings", [](NativeReader& s) { s.r().SaveSettings(); }, Release())
      .def("restore_settings", [](NativeReader& s) { s.r().RestoreSettings(); }, Release())
      .def("get_rfid_type", [](NativeReader& s) { return s.r().GetRFIDType(); }, Release())
      .def("set_rfid_type", [](NativeReader& s, uint8_t t) { s.r().SetRFIDType(t); }, Release())
      // RF configuration.
      .def("get_rf_power",
           [](NativeReader& s) {
             const auto p = s.r().GetRFPower();
             return std::make_pair(p.first, p.second);
           },
           Release())
      .def("set_rf_power",
           [](NativeReader& s, uint8_t a, uint8_t b) { s.r().SetRFPower(a, b); }, Release())
      .def("get_freq",
           [](NativeReader& s) {
             const auto f = s.r().GetFreq();
             return std::make_tuple(f.freqByte1, f.freqWord1, f.freqWord2, f.freqWord3,
                                    f.freqByte2);
           },
           Release())
      .def("set_freq",
           [](NativeReader& s, uint8_t b1, uint16_t w1, uint16_t w2, uint16_t w3, uint8_t b2) {
             uhf::FreqConfig f{};
             f.freqByte1 = b1;
             f.freqWord1 = w1;
             f.freqWord2 = w2;
             f.freqWord3 = w3;
             f.freqByte2 = b2;
             s.r().SetFreq(f);
           },
           Release())
      .def("get_antenna", [](NativeReader& s) { return s.r().GetAntenna(); }, Release())
      .def("set_antenna", [](NativeReader& s, uint8_t a) { return s.r().SetAntenna(a); },
           Release())
      .def("get_modu", [](NativeReader& s) { return s.r().GetModu(); }, Release())
      .def("set_modu", [](NativeReader& s, uint8_t v) { s.r().SetModu(v); }, Release())
      .def("get_duty",
           [](NativeReader& s) {
             const auto d = s.r().GetDuty();
             return std::make_pair(d.duty1, d.duty2);
           },
           Release())
      .def("set_duty", [](NativeReader& s, uint8_t a, uint32_t b) { s.r().SetDuty(a, b); },
           Release())
      .def("get_sleep_time", [](NativeReader& s) { return s.r().GetSleepTime(); }, Release())
      .def("set_sleep_time",
           [](NativeReader& s, uint16_t t, uint8_t e) { s.r().SetSleepTime(t, e); }, Release())
      .def("get_network",
           [](NativeReader& s) {
             const auto n = s.r().GetNetworkInfo();
             return std::make_tuple(n.ip1, n.ip2, n.ip3, n.port);
           },
           Release())
      .def("set_network",
           [](NativeReader& s, uint32_t a, uint32_t b, uint32_t c, uint16_t port) {
             uhf::NetworkInfo n;
             n.ip1 = a;
             n.ip2 = b;
             n.ip3 = c;
             n.port = port;
             s.r().SetNetworkInfo(n);
           },
           Release())
      // Air-interface filters.
      .def("get_query",
           [](NativeReader& s, bool gb) {
             const auto q = gb ? s.r().GbGetQuery() : s.r().IsoGetQuery();
             return std::make_tuple(q.sel, q.session, q.target);
           },
           Release())
      .def("set_query",
           [](NativeReader& s, bool gb, uint8_t sel, uint8_t session, uint8_t target) {
             uhf::QueryParams q{};
             q.sel = sel;
             q.session = session;
             q.target = target;
             if (gb) s.r().GbSetQuery(q);
             else s.r().IsoSetQuery(q);
           },
           Release())
      .def("get_select",
           [](NativeReader& s) {
             uhf::IsoSelectParams p;
             {
               py::gil_scoped_release release;
               p = s.r().IsoGetSelect();
             }
             return py::make_tuple(p.selectOption, p.truncate, p.target, p.action, p.memBank,
                                   p.maskPtr, p.maskLen,
                                   FromBytes(p.mask, std::min<size_t>(32, (p.maskLen + 7) / 8)));
           })
      .def("set_select",
           [](NativeReader& s, uint8_t option, uint8_t truncate, uint8_t target, uint8_t action,
              uint8_t bank, uint16_t ptr, uint8_t bits, const py::bytes& mask) {
             const Bytes m = ToBytes(mask);
             if (m.size() > 32 || m.size() < (bits + 7u) / 8u)
               throw py::value_error("the mask must hold the mask bits (at most 32 bytes)");
             uhf::IsoSelectParams p{};
             p.selectOption = option;
             p.truncate = truncate;
             p.target = target;
             p.action = action;
             p.memBank = bank;
             p.maskPtr = ptr;
             p.maskLen = bits;
             std::copy(m.begin(), m.end(), p.mask);
             py::gil_scoped_release release;
             s.r().IsoSetSelect(p);
           })
      .def("get_sort",
           [](NativeReader& s) {
             uhf::GbSortParams p;
             {
               py::gil_scoped_release release;
               p = s.r().GbGetSort();
             }
             return py::make_tuple(p.target, p.rule, p.memBank, p.maskPtr, p.maskLen,
                                   FromBytes(p.mask, std::min<size_t>(32, (p.maskLen + 7) / 8)));
           })
      .def("set_sort",
           [](NativeReader& s, uint8_t target, uint8_t rule, uint8_t bank, uint16_t ptr,
              uint8_t bits, const py::bytes& mask) {
             const Bytes m = ToBytes(mask);
             if (m.size() > 32 || m.size() < (bits + 7u) / 8u)
               throw py::value_error("the mask must hold the mask bits (at most 32 bytes)");
             uhf::GbSortParams p{};
             p.target = target;
             p.rule = rule;
             p.memBank = bank;
             p.maskPtr = ptr;
             p.maskLen = bits;
             std::copy(m.begin(), m.end(), p.mask);
             py::gil_scoped_release release;
             s.r().GbSetSort(p);
           })
      .def("get_query_config",
           [](NativeReader& s, uint8_t selector) {
             const auto c = s.r().GetQueryConfig(selector);
             return std::make_tuple(c.queryParam1, c.queryParam2, c.queryParam3);
           },
           Release())
      .def("set_query_config",
           [](NativeReader& s, uint8_t selector, uint8_t a, uint8_t b, uint8_t c) {
             uhf::QueryConfig q{};
             q.queryParam1 = a;
             q.queryParam2 = b;
             q.queryParam3 = c;
             s.r().SetQueryConfig(selector, q);
           },
           Release())
      .def("get_select_or_sort",
           [](NativeReader& s, uint8_t selector) {
             uhf::SelectOrSortConfig c;
             {
               py::gil_scoped_release release;
               c = s.r().GetSelectOrSort(selector);
             }
             return py::make_tuple(c.selParam1, c.selParam2, c.selParam3, c.selParam4, c.maskPtr,
                                   FromBytes(c.mask, std::min<size_t>(c.maskByteCount, 32)));
           })
      .def("set_select_or_sort",
           [](NativeReader& s, uint8_t selector, uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4,
              uint16_t ptr, const py::bytes& mask) {
             const Bytes m = ToBytes(mask);
             if (m.size() > UHF_RFID_SELECT_MASK_WRITE_MAX)
               throw py::value_error("the mask is at most 31 bytes");
             uhf::SelectOrSortConfig c{};
             c.selParam1 = p1;
             c.selParam2 = p2;
             c.selParam3 = p3;
             c.selParam4 = p4;
             c.maskPtr = ptr;
             c.maskByteCount = static_cast<uint8_t>(m.size());
             std::copy(m.begin(), m.end(), c.mask);
             py::gil_scoped_release release;
             s.r().SetSelectOrSort(selector, c);
           })
      .def("get_iso_rf_param", [](NativeReader& s, uint8_t id) { return s.r().IsoGetRFParam(id); },
           Release())
      .def("set_iso_rf_param",
           [](NativeReader& s, uint8_t id, uint8_t v) { s.r().IsoSetRFParam(id, v); }, Release())
      .def("get_coil",
           [](NativeReader& s, bool gb) {
             if (gb) {
               const auto c = s.r().GbGetCoil();
               return std::vector<uint8_t>{c.first, c.second, c.third};
             }
             const auto c = s.r().IsoGetCoil();
             return std::vector<uint8_t>{c.first, c.second};
           },
           Release())
      .def("set_coil",
           [](NativeReader& s, bool gb, const std::vector<uint8_t>& c) {
             if (gb && c.size() == 3) s.r().GbSetCoil(c[0], c[1], c[2]);
             else if (!gb && c.size() == 2) s.r().IsoSetCoil(c[0], c[1]);
             else throw std::invalid_argument("the coil is 2 bytes (ISO) or 3 bytes (GB)");
           },
           Release())
      .def("get_gb_rf_param",
           [](NativeReader& s) {
             const auto p = s.r().GbGetRFParam();
             return std::vector<uint8_t>{p.rfByte1, p.rfByte2, p.rfByte3, p.rfByte4, p.rfByte5};
           },
           Release())
      .def("set_gb_rf_param",
           [](NativeReader& s, const std::vector<uint8_t>& b) {
             if (b.size() != 5) throw std::invalid_argument("the GB RF parameters are 5 bytes");
             uhf::GbRfParams p{};
             p.rfByte1 = b[0];
             p.rfByte2 = b[1];
             p.rfByte3 = b[2];
             p.rfByte4 = b[3];
             p.rfByte5 = b[4];
             s.r().GbSetRFParam(p);
           },
           Release())
      .def("sparm",
           [](NativeReader& s, bool gb) {
             uhf::Sparm p;
             {
               py::gil_scoped_release release;
               p = gb ? s.r().GbSparm() : s.r().IsoSparm();
             }
             return py::make_tuple(FromBytes(p.block1.data(), p.block1.size()),
                                   FromBytes(p.block2.data(), p.block2.size()));
           })
      .def("save_air_settings",
           [](NativeReader& s, bool gb) {
             if (gb) s.r().GbSaveSettings();
             else s.r().IsoSaveSettings();
           },
           Release())
      // Tag access: on every tag that answers (uii None) or on the one tag
      // with that UII (the filter narrowed and put back).  Each returns
      // the reports of the tags that answered.
      .def("read",
           [](NativeReader& s, bool gb, uint8_t bank, uint16_t ptr, uint8_t count,
              const py::bytes& pwd, std::optional<py::bytes> uii, uint8_t option, double wait) {
             const uhf::Password p = ToPassword(pwd);
             const milliseconds w = Ms(wait);
             const Bytes u = uii ? ToBytes(*uii) : Bytes{};
             std::vector<uhf::AccessReport> reports;
             {
               py::gil_scoped_release release;
               auto body = [&] {
                 const auto b = static_cast<uhf::MemBank>(bank);
                 if (gb) s.r().GbReadTag(option, p, b, ptr, count);
                 else s.r().IsoReadTag(option, p, b, ptr, count);
                 reports = s.r().CollectReadReports(gb, w);
               };
               if (uii) s.r().WithTagSelected(View(u), gb, body);
               else body();
             }
             return ReportList(reports);
           })
      .def("write",
           [](NativeReader& s, bool gb, uint8_t bank, uint16_t ptr, const py::bytes& data,
              const py::bytes& pwd, std::optional<py::bytes> uii, uint8_t option, double wait) {
             const uhf::Password p = ToPassword(pwd);
             const milliseconds w = Ms(wait);
             const Bytes u = uii ? ToBytes(*uii) : Bytes{};
             const Bytes d = ToBytes(data);
             std::vector<uhf::AccessReport> reports;
             {
               py::gil_scoped_release release;
               auto body = [&] {
                 const auto b = static_cast<uhf::MemBank>(bank);
                 if (gb) s.r().GbWriteTag(option, p, b, ptr, View(d));
                 else s.r().IsoWriteTag(option, p, b, ptr, View(d));
                 reports = s.r().CollectAccessReports(gb, gb ? 0x003F : 0x0004, w);
               };
               if (uii) s.r().WithTagSelected(View(u), gb, body);
               else body();
             }
             return ReportList(reports);
           })
      .def("erase",
           [](NativeReader& s, uint8_t bank, uint16_t ptr, uint8_t count, const py::bytes& pwd,
              std::optional<py::bytes> uii, uint8_t option, double wait) {
             const uhf::Password p = ToPassword(pwd);
             const milliseconds w = Ms(wait);
             const Bytes u = uii ? ToBytes(*uii) : Bytes{};
             std::vector<uhf::AccessReport> reports;
             {
               py::gil_scoped_release release;
               auto body = [&] {
                 s.r().GbEraseTag(option, p, static_cast<uhf::MemBank>(bank), ptr, count);
                 reports = s.r().CollectAccessReports(true, 0x0040, w);
               };
               if (uii) s.r().WithTagSelected(View(u), true, body);
               else body();
             }
             return ReportList(reports);
           })
      .def("lock",
           [](NativeReader& s, bool gb, uint8_t l1, uint8_t l2, uint8_t l3, const py::bytes& pwd,
              std::optional<py::bytes> uii, double wait) {
             const uhf::Password p = ToPassword(pwd);
             const milliseconds w = Ms(wait);
             const Bytes u = uii ? ToBytes(*uii) : Bytes{};
             std::vector<uhf::AccessReport> reports;
             {
               py::gil_scoped_release release;
               auto body = [&] {
                 if (gb) s.r().GbLockTag(p, l1, l2, l3);
                 else s.r().IsoLockTag(p, l1, l2);
                 reports = s.r().CollectAccessReports(gb, gb ? 0x0041 : 0x0005, w);
               };
               if (uii) s.r().WithTagSelected(View(u), gb, body);
               else body();
             }
             return ReportList(reports);
           })
      .def("kill",
           [](NativeReader& s, bool gb, const py::bytes& pwd, std::optional<py::bytes> uii,
              double wait) {
             const uhf::Password p = ToPassword(pwd);
             const milliseconds w = Ms(wait);
             const Bytes u = uii ? ToBytes(*uii) : Bytes{};
             std::vector<uhf::AccessReport> reports;
             {
               py::gil_scoped_release release;
               auto body = [&] {
                 if (gb) s.r().GbKillTag(p);
                 else s.r().IsoKillTag(p);
                 reports = s.r().CollectAccessReports(gb, gb ? 0x0042 : 0x0006, w);
               };
               if (uii) s.r().WithTagSelected(View(u), gb, body);
               else body();
             }
             return ReportList(reports);
           })
      // Tag access aimed at one tag by UII, as uhf::Reader does it: the
      // filter narrowed and put back, no answer UHF_RFID_ERR_TIMEOUT, the
      // tag's error its UHF_RFID_ERR_TAG_* code.
      .def("read_tag",
           [](NativeReader& s, const py::bytes& uii, bool gb, uint8_t bank, uint16_t ptr,
              uint8_t count, const py::bytes& pwd) {
             const Bytes u = ToBytes(uii);
             const uhf::Password p = ToPassword(pwd);
             Bytes data;
             {
               py::gil_scoped_release release;
               uhf::AccessOptions o;
               o.gb = gb;
               data = s.r().ReadTagData(View(u), static_cast<uhf::MemBank>(bank), ptr, count, p, o);
             }
             return FromBytes(data);
           })
      .def("write_tag",
           [](NativeReader& s, const py::bytes& uii, bool gb, uint8_t bank, uint16_t ptr,
              const py::bytes& data, const py::bytes& pwd) {
             const Bytes u = ToBytes(uii), d = ToBytes(data);
             const uhf::Password p = ToPassword(pwd);
             py::gil_scoped_release release;
             uhf::AccessOptions o;
             o.gb = gb;
             s.r().WriteTagData(View(u), static_cast<uhf::MemBank>(bank), ptr, View(d), p, o);
           })
      .def("lock_tag",
           [](NativeReader& s, const py::bytes& uii, bool gb, uint8_t l1, uint8_t l2, uint8_t l3,
              const py::bytes& pwd) {
             const Bytes u = ToBytes(uii);
             const uhf::Password p = ToPassword(pwd);
             py::gil_scoped_release release;
             uhf::AccessOptions o;
             o.gb = gb;
             s.r().LockTagByUii(View(u), l1, l2, l3, p, o);
           })
      .def("kill_tag",
           [](NativeReader& s, const py::bytes& uii, bool gb, const py::bytes& pwd) {
             const Bytes u = ToBytes(uii);
             const uhf::Password p = ToPassword(pwd);
             py::gil_scoped_release release;
             uhf::AccessOptions o;
             o.gb = gb;
             s.r().KillTagByUii(View(u), p, o);
           })
      .def("block_write",
           [](NativeReader& s, uint8_t bank, uint16_t ptr, const py::bytes& data,
              const py::bytes& pwd, std::optional<py::bytes> uii, uint8_t option) {
             const uhf::Password p = ToPassword(pwd);
             const Bytes u = uii ? ToBytes(*uii) : Bytes{};
             const Bytes d = ToBytes(data);
             py::gil_scoped_release release;
             uhf::BlockResult res;
             auto body = [&] {
               res = s.r().IsoBlockWrite(option, p, static_cast<uhf::MemBank>(bank), ptr, View(d));
             };
             if (uii) s.r().WithTagSelected(View(u), false, body);
             else body();
             return res.count;
           })
      .def("block_erase",
           [](NativeReader& s, uint8_t bank, uint16_t ptr, uint16_t count, const py::bytes& pwd,
              std::optional<py::bytes> uii, uint8_t option) {
             const uhf::Password p = ToPassword(pwd);
             const Bytes u = uii ? ToBytes(*uii) : Bytes{};
             py::gil_scoped_release release;
             uhf::BlockResult res;
             auto body = [&] {
               res = s.r().IsoBlockErase(option, p, static_cast<uhf::MemBank>(bank), ptr, count);
             };
             if (uii) s.r().WithTagSelected(View(u), false, body);
             else body();
             return res.count;
           })
      .def("block_permalock",
           [](NativeReader& s, const py::bytes& pwd, bool permalock, uint8_t bank,
              uint16_t blockPtr, uint8_t blockRange, const py::bytes& mask,
              std::optional<py::bytes> uii) {
             const uhf::Password p = ToPassword(pwd);
             const Bytes u = uii ? ToBytes(*uii) : Bytes{};
             const Bytes mk = ToBytes(mask);
             uhf::PermalockResult res;
             {
               py::gil_scoped_release release;
               auto body = [&] {
                 res = s.r().IsoBlockPermalock(p, permalock, static_cast<uhf::MemBank>(bank),
                                               blockPtr, blockRange, View(mk));
               };
               if (uii) s.r().WithTagSelected(View(u), false, body);
               else body();
             }
             return py::make_tuple(res.count, FromBytes(res.bits));
           })
      // Firmware update, with the progress callback on this thread.
      .def("update_firmware",
           [](NativeReader& s, py::object image, py::object progress, size_t blockSize,
              bool checksum, double startTimeout, double blockTimeout, unsigned retries) {
             uhf::FirmwareOptions o;
             o.blockSize = blockSize;
             o.checksum = checksum;
             o.startTimeout = Ms(startTimeout);
             o.blockTimeout = Ms(blockTimeout);
             o.retries = retries;
             std::unique_ptr<uhf::FirmwareSource> src;
             Bytes bytes;
             if (py::isinstance<py::bytes>(image)) {
               bytes = ToBytes(image.cast<py::bytes>());
               src = uhf::FirmwareFromBytes(View(bytes));
             } else {
               src = uhf::FirmwareFromFile(image.cast<std::string>());
             }
             uhf::ProgressCallback cb;
             PendingError& pending = s.pending();
             if (!progress.is_none()) {
               cb = [&progress, &pending](const uhf::FirmwareProgress& p) {
                 py::gil_scoped_acquire gil;
                 try {
                   progress(p.blocksDone, p.blocksTotal, p.bytesDone, p.bytesTotal);
                 } catch (py::error_already_set& e) {
                   pending.error.emplace(std::move(e));
                   throw CallbackFailed();
                 }
               };
             }
             const uhf::FirmwareResult res =
                 Blocking(pending, [&] { return s.r().UpdateFirmware(*src, o, cb); });
             return py::make_tuple(res.bytes, res.blocks, res.retries, res.reports, res.outcome);
           })
      // Diagnostics and tests.
      .def("read_log",
           [](NativeReader& s, double wait) {
             const milliseconds w = Ms(wait);
             Bytes all;
             {
               py::gil_scoped_release release;
               s.r().StartLogRead();
               for (;;) {
                 try {
                   const Bytes chunk = s.r().FetchLog(w);
                   all.insert(all.end(), chunk.begin(), chunk.end());
                 } catch (const uhf::Error& e) {
                   if (e.code() == UHF_RFID_ERR_TIMEOUT) break;
                   throw;
                 }
               }
             }
             return FromBytes(all);
           })
      .def("read_cr_log",
           [](NativeReader& s) {
             uhf::LogRead l;
             {
               py::gil_scoped_release release;
               l = s.r().ReadCRLog();
             }
             py::list entries;
             for (const auto& e : l.entries) entries.append(FromBytes(
                 reinterpret_cast<const uint8_t*>(&e), sizeof e));
             return py::make_tuple(l.head, entries);
           })
      .def("read_int_status",
           [](NativeReader& s) {
             uhf::IntStatusRead l;
             {
               py::gil_scoped_release release;
               l = s.r().ReadIntStatus();
             }
             py::list entries;
             for (const auto& e : l.entries) entries.append(FromBytes(
                 reinterpret_cast<const uint8_t*>(&e), sizeof e));
             return py::make_tuple(l.head, entries);
           })
      .def("read_fifo",
           [](NativeReader& s) {
             uhf::FifoRead f;
             {
               py::gil_scoped_release release;
               f = s.r().ReadFifo();
             }
             return py::make_tuple(FromBytes(f.head.data(), f.head.size()), FromBytes(f.data));
           })
      .def("test_sensitivity",
           [](NativeReader& s, uint8_t mode, uint32_t param, double timeout,
              const std::string& path) { s.r().TestSensitivity(mode, param, Ms(timeout), path); },
           Release())
      .def("switch_watch",
           [](NativeReader& s, const std::string& which, bool on, uint16_t value) {
             if (which == "cr") {
               s.r().SetWatchCR(value);
               s.r().SwitchWatchCR(value, on);
             } else if (which == "int") {
               s.r().SetWatchInt(value);
               s.r().SwitchWatchInt(on);
             } else if (which == "fifo") {
               s.r().SetWatchFifo(value);
               s.r().SwitchWatchFifo(on);
             } else {
               throw std::invalid_argument("watch must be cr, int or fifo");
             }
           },
           Release())
      .def("set_log_len", [](NativeReader& s, uint16_t n) { s.r().SetLogLen(n); }, Release());

  py::class_<NativeSimulator>(m, "Simulator")
      .def(py::init<uint32_t, py::dict>(), py::arg("bytes_per_second") = 0,
           py::arg("faults") = py::dict())
      .def("listen_tcp", &NativeSimulator::ListenTcp, py::arg("port") = 0, Release())
      .def("open_pty", &NativeSimulator::OpenPty, Release())
      .def("stop", &NativeSimulator::Stop)
      .def("set_faults", &NativeSimulator::SetFaults)
      .def("fault_counts", &NativeSimulator::FaultCounts)
      .def("tags", &NativeSimulator::Tags)
      .def("bank", &NativeSimulator::Bank)
      .def("set_tags", &NativeSimulator::SetTags)
      .def("demo_tags", &NativeSimulator::DemoTags)
      .def("set_report_interval", &NativeSimulator::SetReportInterval)
      .def("reply_status", &NativeSimulator::ReplyStatus)
      .def("reply_bad_crc", &NativeSimulator::ReplyBadCrc)
      .def("reply_silence", &NativeSimulator::ReplySilence)
      .def("drop_on", &NativeSimulator::DropOn)
      .def("received", &NativeSimulator::Received)
      .def("clear_received", &NativeSimulator::ClearReceived)
      .def("connections", &NativeSimulator::Connections)
      .def("last_firmware", &NativeSimulator::LastFirmware);

  m.def("epc_decode", [](const py::bytes& b) { return EpcResultDict(uhf::epc::Decode(ToBytes(b))); });
  m.def("epc_decode_hex",
        [](const std::string& s) { return EpcResultDict(uhf::epc::Decode(std::string_view(s))); });
  m.def("epc_decode_with_pc", [](uint16_t pc, const py::bytes& b) {
    const Bytes u = ToBytes(b);
    return EpcResultDict(uhf::epc::DecodeWithPc(pc, u.data(), u.size()));
  });
  m.def("epc_encode_uri",
        [](const std::string& uri) { return EncodingTuple(uhf::epc::EncodeUri(uri)); });
  m.def("epc_encode",
        [](const std::string& scheme, const std::vector<std::pair<std::string, std::string>>& f) {
          std::vector<uhf::epc::Field> fields;
          for (const auto& p : f) fields.push_back({p.first, p.second});
          return EncodingTuple(uhf::epc::Encode(scheme, fields));
        });
  m.def("epc_pc_word", &uhf::epc::PcWord, py::arg("epc_bytes"), py::arg("user_memory") = false);
  m.def("epc_decode_tid", [](const py::bytes& b) {
    const Bytes t = ToBytes(b);
    const uhf::epc::Tid r = uhf::epc::DecodeTid(t.data(), t.size());
    py::dict d;
    d["ok"] = r.ok;
    d["error"] = r.error;
    d["hex"] = r.hex;
    d["allocation_class"] = r.allocation_class;
    d["allocation_name"] = r.allocation_name;
    d["xtid"] = r.xtid;
    d["security"] = r.security;
    d["file"] = r.file;
    d["mask_designer"] = r.mask_designer;
    d["maker"] = r.maker;
    d["model"] = r.model;
    d["xtid_header"] = r.xtid_header;
    d["serial_bits"] = r.serial_bits;
    d["serial"] = r.serial;
    d["manufacturer"] = r.manufacturer;
    return d;
  });
}
