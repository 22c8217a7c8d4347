// The parts of the native module _uhf_rfid, one per area; module.cpp
// calls each once.
#pragma once

#include "native_reader.h"

namespace uhfpy {

void BindSettings(py::class_<NativeReader>& r);
void BindAirInterface(py::class_<NativeReader>& r);
void BindTagAccess(py::class_<NativeReader>& r);
void BindFirmwareAndDiagnostics(py::class_<NativeReader>& r);
void BindSimulator(py::module_& m);
void BindEpc(py::module_& m);

}  // namespace uhfpy
