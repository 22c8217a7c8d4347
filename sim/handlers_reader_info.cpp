// Information record, state word, temperatures, RFID type, save, restore
// and reboot.
#include "simulator.h"

namespace uhfsim {

namespace {
constexpr uint8_t kOk = 0x00;
constexpr uint8_t kBadParam = 0x01;
}  // namespace

void RegisterReaderInfoHandlers(Simulator& sim) {
  sim.AddHandler(0x51, [](Context& c) {
    c.Reply(kOk, Bytes(c.model.info.begin(), c.model.info.end()));
    return true;
  });
  // 0x02 also stops an ISO inventory; the ISO handler is registered first
  // and passes the frame on when no inventory runs.
  sim.AddHandler(0x02, [](Context& c) {
    c.Reply(kOk, {static_cast<uint8_t>(c.model.deviceState >> 8),
                  static_cast<uint8_t>(c.model.deviceState)});
    return true;
  });
  sim.AddHandler(0x61, [](Context& c) {
    c.Reply(kOk, {c.model.current.temp1, c.model.current.temp2});
    return true;
  });
  sim.AddHandler(0x60, [](Context& c) {
    if (c.cmd.payload.size() != 2) {
      c.Reply(kBadParam);
      return true;
    }
    c.model.current.temp1 = c.cmd.payload[0];
    c.model.current.temp2 = c.cmd.payload[1];
    c.Reply(kOk);
    return true;
  });
  sim.AddHandler(0x52, [](Context& c) {
    // A reboot reloads the settings store and ends whatever was streaming.
    c.Reply(kOk);
    c.session.StopStream();
    c.model.current = c.model.saved;
    ++c.model.reboots;
    return true;
  });
  sim.AddHandler(0x0E, [](Context& c) {
    c.model.saved = c.model.current;
    c.Reply(kOk);
    return true;
  });
  sim.AddHandler(0x0F, [](Context& c) {
    c.model.current = c.model.factory;
    c.Reply(kOk);
    return true;
  });
  sim.AddHandler(0x59, [](Context& c) {
    const Bytes& p = c.cmd.payload;
    if (p.size() == 1 && p[0] == 0x02) {
      c.Reply(kOk, {0x02, c.model.current.rfidType});
    } else if (p.size() == 2 && p[0] == 0x01) {
      c.model.current.rfidType = p[1];
      c.Reply(kOk, {0x01});
    } else {
      c.Reply(kBadParam);
    }
    return true;
  });
}

}  // namespace uhfsim
