// The firmware update, the log, the diagnostics and the test modes.
#include "bindings.h"

namespace uhfpy {

// Adds to the Python Reader class the firmware update, the reads of the reader's logs and buffers,
// and the test and watch switches. Arguments are converted with the GIL held, the reader is called
// without it, and Python results are built once it is back. The update alone calls into Python
// midway, which is why it shares the reader's PendingError slot with its callback.
void BindFirmwareAndDiagnostics(py::class_<NativeReader>& r) {
  // Firmware update, with the progress callback on this thread.
  r.def("update_firmware",
        [](NativeReader& s, py::object image, py::object progress, size_t blockSize, bool checksum,
           double startTimeout, double blockTimeout, unsigned retries) {
          uhf::FirmwareOptions o;
          o.blockSize = blockSize;
          o.checksum = checksum;
          o.startTimeout = Ms(startTimeout);
          o.blockTimeout = Ms(blockTimeout);
          o.retries = retries;
          std::unique_ptr<uhf::FirmwareSource> src;
          // Declared outside the branch so that the buffer behind the View lasts until
          // UpdateFirmware has returned, whether or not the source keeps that view.
          Bytes bytes;
          if (py::isinstance<py::bytes>(image)) {
            bytes = ToBytes(image.cast<py::bytes>());
            src = uhf::FirmwareFromBytes(View(bytes));
          } else {
            // Anything but bytes has to convert to a string and is taken as a path; if it does
            // not, the cast throws before the reader is touched.
            src = uhf::FirmwareFromFile(image.cast<std::string>());
          }
          uhf::ProgressCallback cb;
          PendingError& pending = s.pending();
          if (!progress.is_none()) {
            // Both captures are references, progress to this call's frame, so the callback must
            // not be kept once the update has returned.
            cb = [&progress, &pending](const uhf::FirmwareProgress& p) {
              py::gil_scoped_acquire gil;
              try {
                progress(p.blocksDone, p.blocksTotal, p.bytesDone, p.bytesTotal);
              } catch (py::error_already_set& e) {
                // The exception owns Python references, so it is stored while the GIL is held;
                // CallbackFailed is what then passes through the library's frames.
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
               // A fetch that times out marks the end of the log. If three chunks come, the fourth
               // fetch waits the full time in vain, and the three are returned joined.
               for (;;) {
                 try {
                   const Bytes chunk = s.r().FetchLog(w);
                   all.insert(all.end(), chunk.begin(), chunk.end());
                 } catch (const uhf::Error& e) {
                   // An empty log ends here too and gives empty bytes. Any other error leaves the
                   // function, and the chunks gathered so far go with it.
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
             // Entries go out as the raw memory of their struct, so its layout and the host's byte
             // order are part of what Python sees.
             for (const auto& e : l.entries)
               entries.append(FromBytes(reinterpret_cast<const uint8_t*>(&e), sizeof e));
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
             for (const auto& e : l.entries)
               entries.append(FromBytes(reinterpret_cast<const uint8_t*>(&e), sizeof e));
             return py::make_tuple(l.head, entries);
           })
      .def("read_fifo",
           [](NativeReader& s) {
             return Released([&] { return s.r().ReadFifo(); },
                             [&](const uhf::FifoRead& f) {
                               return py::make_tuple(FromBytes(f.head.data(), f.head.size()),
                                                     FromBytes(f.data));
                             });
           })
      .def(
          "test_sensitivity",
          [](NativeReader& s, uint8_t mode, uint32_t param, double timeout,
             const std::string& path) { s.r().TestSensitivity(mode, param, Ms(timeout), path); },
          Release())
      .def(
          "switch_watch",
          [](NativeReader& s, const std::string& which, bool on, uint16_t value) {
            // In each branch the value is set before the switch, also when on is false, so
            // switching a watch off still writes the value.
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
      .def(
          "set_log_len", [](NativeReader& s, uint16_t n) { s.r().SetLogLen(n); }, Release());
}

}  // namespace uhfpy
