// info: the reader's information record, state word, temperatures and RFID
// type; save, restore and reboot: the reader's settings store and restart.
#include "tool.h"

namespace uhfctl {

namespace {

// The four reads are independent: one that fails is reported and the next is still tried, so the
// record holds whatever the reader did answer. Fail's return value replaces status, so after
// several failures the exit code is that of the last one, and a later success does not clear it.
int RunInfo(Session& s) {
  Record rec;
  int status = kExitOk;

  uhf::DeviceInfo info{};
  // The result comes back through the captured info, which means something only when Call returns
  // UHF_RFID_OK; the reads below follow the same pattern.
  int32_t r = s.Call([&](uhf::Reader& rd) { info = rd.Info(); });
  if (r == UHF_RFID_OK) {
    rec.Add("model", "model", BlockText(info.infoB, sizeof info.infoB))
        .Add("name", "name", BlockText(info.infoA, sizeof info.infoA))
        .Add("hardware", "hardware", BlockText(info.infoC, sizeof info.infoC))
        .Add("firmware", "firmware", BlockText(info.infoD, sizeof info.infoD));
  } else {
    status = s.out.Fail("GetInfo", r);
  }

  uint16_t state = 0;
  r = s.Call([&](uhf::Reader& rd) { state = rd.GetDeviceState(); });
  if (r == UHF_RFID_OK) {
    rec.Add("state", "state", state, HexWord(state));
  } else {
    status = s.out.Fail("GetDeviceSta", r);
  }

  uint8_t t1 = 0, t2 = 0;
  r = s.Call([&](uhf::Reader& rd) {
    const uhf::BytePair t = rd.GetTemperature();
    t1 = t.first;
    t2 = t.second;
  });
  if (r == UHF_RFID_OK) {
    rec.Add("temp1", "temperature 1", t1).Add("temp2", "temperature 2", t2);
  } else {
    status = s.out.Fail("GetTemperature", r);
  }

  uint8_t type = 0;
  r = s.Call([&](uhf::Reader& rd) { type = rd.GetRFIDType(); });
  if (r == UHF_RFID_OK) {
    rec.Add("rfidType", "RFID type", type);
  } else {
    status = s.out.Fail("GetRFIDType", r);
  }

  // With all four reads failed there is nothing to show, and the errors already reported stand
  // alone.
  if (!rec.Empty()) s.out.Print(rec, "info");
  return status;
}

// Neither flag set means the reader's own settings. The parser refuses both together; RunSave
// tests iso first.
struct SaveArgs {
  bool iso = false, gb = false;
};

// The reader's settings, or with --iso / --gb the air-interface parameters
// of that family, into the reader's settings store.
int RunSave(Session& s, const SaveArgs& a) {
  // The name for error reports is chosen in the same order as the branch inside the call, iso
  // before gb. Keep the two in step, or a failure is reported under the wrong operation.
  const char* op = a.iso ? "ISO SaveSetting" : a.gb ? "GB SaveSetting" : "SaveSetting";
  const int32_t r = s.Call([&](uhf::Reader& rd) {
    if (a.iso) {
      rd.IsoSaveSettings();
    } else if (a.gb) {
      rd.GbSaveSettings();
    } else {
      rd.SaveSettings();
    }
  });
  if (r != UHF_RFID_OK) return s.out.Fail(op, r);
  Record rec;
  rec.Add("saved", "saved", a.iso ? "iso" : a.gb ? "gb" : "reader");
  s.out.Print(rec, "save");
  return kExitOk;
}

// What restore brings back is the reader's choice (the simulated one takes
// its factory values), and it may include the network settings that this
// very connection depends on: asked for with --yes.
int RunRestore(Session& s, bool yes) {
  // The refusal comes before any call to the reader, so without --yes nothing has changed.
  if (!yes) {
    return s.out.Error(
        "restore replaces the reader's settings (the network settings included) with the ones "
        "the reader restores; give --yes to go ahead",
        kExitUsage);
  }
  const int32_t r = s.Call([](uhf::Reader& rd) { rd.RestoreSettings(); });
  if (r != UHF_RFID_OK) return s.out.Fail("RestoreSetting", r);
  Record rec;
  rec.Add("restored", "restored", true);
  s.out.Print(rec, "restore");
  return kExitOk;
}

// Success means only that the reader took the command. The tool returns without waiting for the
// restart, so a command run straight afterwards may find no reader.
int RunReboot(Session& s) {
  const int32_t r = s.Call([](uhf::Reader& rd) { rd.Reboot(); });
  if (r != UHF_RFID_OK) return s.out.Fail("RebootDevice", r);
  Record rec;
  rec.Add("rebooting", "rebooting", true, "yes (the reader answers again once it has restarted)");
  s.out.Print(rec, "reboot");
  return kExitOk;
}

}  // namespace

void RegisterInfoCommands(Tool& tool) {
  CLI::App* info = tool.app.add_subcommand(
      "info", "show the reader's information record, state word, temperatures and RFID type");
  tool.Bind(info, RunInfo);

  // Static because the parser writes to it and the callback reads it after this function has
  // returned; that is also why the lambda needs no capture.
  static SaveArgs save;
  CLI::App* cmd = tool.app.add_subcommand(
      "save", "save the reader's settings in its settings store, so that they survive a restart");
  auto* iso = cmd->add_flag("--iso", save.iso, "save the ISO 18000-63 air-interface parameters");
  cmd->add_flag("--gb", save.gb, "save the GB air-interface parameters")->excludes(iso);
  tool.Bind(cmd, [](Session& s) { return RunSave(s, save); });

  // Static for the same reason as save above, and false unless the flag is typed.
  static bool yes = false;
  cmd = tool.app.add_subcommand("restore",
                                "restore the reader's settings (needs --yes: the reader's "
                                "network settings may change with them)");
  cmd->add_flag("--yes", yes, "go ahead");
  tool.Bind(cmd, [](Session& s) { return RunRestore(s, yes); });

  cmd = tool.app.add_subcommand("reboot", "restart the reader; it reloads its saved settings");
  tool.Bind(cmd, RunReboot);
}

}  // namespace uhfctl
