// What a ReaderGroup needs of the operating system: readiness of many
// links at once, a wake-up from other threads, and a read of whatever has
// arrived on one link without waiting.  One file per platform implements
// it (link_poller_epoll.cpp on Linux).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "uhf_rfid.h"

namespace uhf {

class LinkPoller {
 public:
  virtual ~LinkPoller() = default;
  // A poller with its wake-up; null with *error set when the system
  // refuses one.
  static std::unique_ptr<LinkPoller> Create(int32_t* error);

  // Watches handle for input, reported with key.  0 or a transport code.
  virtual int32_t Add(DeviceHandle handle, uint64_t key) = 0;
  virtual void Remove(DeviceHandle handle) = 0;
  // Waits at most timeoutMs for input on any watched link or a Wake; the
  // keys of the links with input are appended to ready.  A Wake ends the
  // wait and is consumed.
  virtual void Wait(int timeoutMs, std::vector<uint64_t>& ready) = 0;
  // Waits at most timeoutMs for a Wake only (the links are left to
  // gather their input); true when woken.
  virtual bool WaitForWake(int timeoutMs) = 0;
  // From any thread: ends the current or next wait.
  virtual void Wake() = 0;
  // Reads up to capacity bytes that have arrived on handle, without
  // waiting: 0 with *got the count (0 when nothing was there), or the
  // read's failure as a result code (UHF_RFID_ERR_RECEIVE for a link
  // closed by its far end).
  virtual int32_t ReadAvailable(DeviceHandle handle, uint8_t* bytes, size_t capacity,
                                size_t* got) = 0;
};

}  // namespace uhf
