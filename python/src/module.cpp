// _uhf_rfid: the native half of the uhf_rfid Python package.  A thin layer
// over uhf::Reader, the bundled simulator and the EPC codec; the Python
// modules of the package (uhf_rfid/*.py) give it its Pythonic shape and
// turn its tuples into named records.  The rules for the values are the
// C++ reader's.
//
// Threads and the GIL: every call that can block (anything that talks to a
// reader or waits for one) releases the GIL, so that readers on several
// Python threads run in parallel.  Callbacks that the library runs on its
// own threads (trace, firmware progress) take the GIL before they touch a
// Python object.  A Python exception raised in such a callback is kept,
// ends the operation through a C++ exception, and is raised again once the
// operation has unwound.
//
// One file per area (bindings.h): settings.cpp, air_interface.cpp,
// tag_access.cpp, firmware_and_diagnostics.cpp, simulator.cpp, epc.cpp;
// inventory.cpp and native_reader.h hold the reader and its stream.
#include "bindings.h"

using namespace uhfpy;

PYBIND11_MODULE(_uhf_rfid, m) {
  m.doc() = "Native half of the uhf_rfid package; use the uhf_rfid modules instead.";
  m.attr("__version__") = UHF_RFID_PROJECT_VERSION;  // the project's, from its CMakeLists.txt

  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const uhf::Error& e) {
      if (g_errorFactory != nullptr) {
        py::object exc =
            py::reinterpret_borrow<py::object>(g_errorFactory)(e.code(), e.name(), e.what());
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
        if (!PyType_Check(cls.ptr()) ||
            !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls.ptr()), &PyTuple_Type)) {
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
      .def_property_readonly("closed", &InventoryHandle::Closed)
      .def_property_readonly("busy", &InventoryHandle::Busy);

  py::class_<NativeReader> r(m, "Reader");
  r.def_static("tcp", &NativeReader::Tcp)
      .def_static("serial", &NativeReader::Serial)
      .def("close", &NativeReader::Close)
      // Even the quick calls release the GIL: they may wait for the reader's
      // lock, whose holder may need the GIL for a callback.
      .def(
          "is_open", [](NativeReader& s) { return s.r().IsOpen(); }, Release())
      .def(
          "link", [](NativeReader& s) { return s.r().Link(); }, Release())
      .def("set_trace", &NativeReader::SetTrace)
      .def("start_inventory", &NativeReader::StartInventory, py::keep_alive<0, 1>())
      .def(
          "stop_inventory", [](NativeReader& s) { s.r().StopInventory(); }, Release())
      // The same inventory through the C++ API alone, each read counted and
      // dropped: the floor that the benchmark sets the Python iterator
      // against.
      .def(
          "count_inventory",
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
      .def(
          "background_running", [](NativeReader& s) { return s.r().BackgroundInventoryRunning(); },
          Release());
  BindSettings(r);
  BindAirInterface(r);
  BindTagAccess(r);
  BindFirmwareAndDiagnostics(r);
  BindSimulator(m);
  BindEpc(m);
}
