// The entry checks that every export (other than the open and close
// functions) runs before it calls the protocol instance:
//   1. handle all ones                          -> -255
//   2. the export's own argument checks fail    -> -252
//   3. no open connection                       -> -255
//   4. handle is not the open connection's      -> -255
//   5. one call of the instance; its result is returned unchanged.
#pragma once

#include "protocol/uhf_rfid_proto.h"
#include "uhf_rfid.h"

namespace uhf {

template <typename Call>
inline int32_t Guarded(DeviceHandle handle, bool argumentsValid, Call&& call) {
  if (handle == UHF_RFID_INVALID_HANDLE) return UHF_RFID_ERR_HANDLE;
  if (!argumentsValid) return UHF_RFID_ERR_PARAM;
  CUHFRFIDProto& proto = Proto();
  if (!proto.IsActiveHandle(handle)) return UHF_RFID_ERR_HANDLE;
  return call(proto);
}

}  // namespace uhf

// Defines an export whose own argument check is `valid` and whose body is
// one call of the instance, named `p` inside `call`.
#define UHF_RFID_GUARDED(handle, valid, call) \
  ::uhf::Guarded((handle), (valid), [&](::uhf::CUHFRFIDProto& p) { return (call); })
