// Helpers shared by the files of the native module _uhf_rfid: byte and
// time conversions, the read tuples, and the two ways a reader call runs
// with the GIL released (Released for the calls whose result is converted
// afterwards, Blocking for the calls whose callbacks may raise).
#pragma once

#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "uhf_rfid/reader.hpp"
#include "uhf_rfid/reader_c.h"

namespace py = pybind11;

namespace uhfpy {

using std::chrono::milliseconds;

using Bytes = std::vector<uint8_t>;
using Release = py::call_guard<py::gil_scoped_release>;

// The Python exception factory of the package (uhf_rfid.errors.make_error):
// called with (code, name, message), it returns the exception to raise.
// Kept for the life of the process (never released: it may be needed while
// the interpreter shuts down).
inline PyObject* g_errorFactory = nullptr;

inline Bytes ToBytes(const py::bytes& b) {
  const std::string s = b;
  return Bytes(s.begin(), s.end());
}
inline py::bytes FromBytes(const uint8_t* data, size_t size) {
  return py::bytes(reinterpret_cast<const char*>(data), size);
}
inline py::bytes FromBytes(const Bytes& b) { return FromBytes(b.data(), b.size()); }
inline uhf::ByteView View(const Bytes& b) { return uhf::ByteView{b.data(), b.size()}; }

// Passwords arrive as four bytes; the text of the error never shows them.
inline uhf::Password ToPassword(const py::bytes& b) {
  const std::string s = b;
  if (s.size() != 4) throw py::value_error("a password is 4 bytes");
  uhf::Password p{};
  for (size_t i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(s[i]);
  return p;
}

inline milliseconds Ms(double seconds) {
  if (!(seconds >= 0) || seconds > 1e7) throw py::value_error("a time must be 0 .. 1e7 seconds");
  return milliseconds(static_cast<int64_t>(seconds * 1000.0 + 0.5));
}

inline double Epoch(std::chrono::system_clock::time_point t) {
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
inline PyTypeObject* g_tagReadType = nullptr;

inline py::object TagTuple(const uhf::TagRead& t) {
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

inline py::list ReportList(const std::vector<uhf::AccessReport>& reports) {
  py::list out;
  for (const uhf::AccessReport& r : reports) {
    out.append(py::make_tuple(FromBytes(r.bytes.data(), r.bytes.size()), FromBytes(r.uii),
                              FromBytes(r.data)));
  }
  return out;
}

// The fields of uhf_rfid.InventoryStats, in its order.
inline py::tuple StatsTuple(const uhf::InventoryStats& s) {
  return py::make_tuple(s.reads, s.tags, s.damaged, s.statusFrames,
                        static_cast<double>(s.elapsed.count()) / 1000.0, s.crcErrors, s.malformed,
                        s.restarts, uhf_reader_end_name(static_cast<int32_t>(s.end)));
}

// The pattern of a reader call: call() with the GIL released (it may wait
// for the reader), then convert(result) with the GIL held, to build the
// Python value.
template <typename Call, typename Convert>
auto Released(Call&& call, Convert&& convert) {
  auto result = [&] {
    py::gil_scoped_release release;
    return call();
  }();
  return convert(result);
}

}  // namespace uhfpy
