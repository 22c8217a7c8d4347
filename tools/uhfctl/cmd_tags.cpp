// Tag access: read, write, lock, kill (streamed: the reader answers with one
// report per tag), block-write, block-erase and permalock (one exchange),
// and the select/sort filters that choose which tags take part.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "epc_view.h"
#include "secrets.h"
#include "tags.h"
#include "tool.h"

namespace uhfctl {

namespace {

// Options common to the access commands.
struct AccessArgs {
  bool gb = false;
  uint8_t option = 0;
  uint8_t bank = 3;
  uint16_t ptr = 0;
  uint8_t count = 1;
  std::vector<uint8_t> data;
  bool verify = false;
  uint16_t waitMs = 500;  // how long to wait for further reports
  uint8_t lock1 = 0, lock2 = 0, lock3 = 0;
  std::vector<uint8_t> uii;  // act on this tag only
  bool yes = false;          // every tag in the field, without asking
  SecretOptions access{"access password", "access-password", "UHFCTL_ACCESS_PASSWORD"};
  SecretOptions kill{"kill password", "kill-password", "UHFCTL_KILL_PASSWORD"};
};

const TagFamily& FamilyOf(const AccessArgs& a) { return a.gb ? GbFamily() : IsoFamily(); }

uhf::MemBank Bank(uint8_t bank) { return static_cast<uhf::MemBank>(bank); }

// kill, lock and permalock change tags for good.  Without --uii they act on
// every tag in the field, which is asked for by --yes or by answering a
// question on a terminal.  Returns false when the user did not confirm.
bool ConfirmEveryTag(Session& s, const AccessArgs& a, const std::string& what) {
  if (!a.uii.empty() || a.yes) return true;
  if (isatty(STDIN_FILENO) == 0 || s.out.json()) {
    s.out.Error(what +
                    " acts on every tag in the field: give --uii to choose one tag, or --yes "
                    "to confirm",
                kExitUsage);
    return false;
  }
  std::fprintf(stderr, "uhfctl: %s acts on every tag in the field. Go on? [y/N] ", what.c_str());
  std::fflush(stderr);
  char line[16] = {};
  if (std::fgets(line, sizeof line, stdin) == nullptr || (line[0] != 'y' && line[0] != 'Y')) {
    s.out.Error("not confirmed; nothing was sent", kExitUsage);
    return false;
  }
  return true;
}

void AddFamilyFlag(CLI::App* cmd, bool* gb) {
  cmd->add_flag("--gb", *gb, "GB air interface (default ISO 18000-63)");
}

void AddWait(CLI::App* cmd, uint16_t* wait) {
  AddNumber(cmd, "--wait", wait,
            "ms to wait for further tag reports after the last one (default 500)");
}

void AddAddress(CLI::App* cmd, AccessArgs* a) {
  AddBank(cmd, "--bank", &a->bank, "memory bank: reserved, epc, tid, user or 0-3 (default user)");
  AddNumber(cmd, "--ptr", &a->ptr, "first 16-bit word (default 0)");
  AddNumber(cmd, "--option", &a->option, "the reader's option byte (default 0)");
}

// Collects the reports of a streamed command until the reader closes the
// stream, or none comes for waitMs.  Returns the reports; *failure is 0
// when the reader closed the stream, -238 when it did not within waitMs,
// and any other error as it came.
template <typename Fetch>
std::vector<AccessReport> Collect(Session& s, uint16_t waitMs, Fetch fetch, int32_t* failure) {
  std::vector<AccessReport> reports;
  *failure = UHF_RFID_OK;
  const std::chrono::milliseconds wait(std::max<uint16_t>(waitMs, 1));
  for (;;) {
    AccessReport report;
    int32_t r = s.Call([&](uhf::Reader& rd) { report = fetch(rd, wait); });
    if (r == UHF_RFID_OK) {
      reports.push_back(std::move(report));
      continue;
    }
    if (r != kStreamEnd) *failure = r;
    return reports;
  }
}

std::vector<AccessReport> CollectAccess(Session& s, const TagFamily& fam, uint16_t code,
                                        uint16_t waitMs, int32_t* failure) {
  return Collect(
      s, waitMs,
      [&](uhf::Reader& rd, std::chrono::milliseconds wait) {
        return fam.gb ? rd.GbFetchAccessReport(code, wait) : rd.IsoFetchAccessReport(code, wait);
      },
      failure);
}

std::vector<AccessReport> CollectReads(Session& s, const TagFamily& fam, uint16_t waitMs,
                                       int32_t* failure) {
  return Collect(
      s, waitMs,
      [&](uhf::Reader& rd, std::chrono::milliseconds wait) {
        return fam.gb ? rd.GbFetchReadReport(wait) : rd.IsoFetchReadReport(wait);
      },
      failure);
}

// Prints the reports of a streamed command; the exit status says whether
// at least one tag answered and every tag succeeded.
int ReportAccess(Session& s, const TagFamily& fam, const std::string& what,
                 const std::vector<AccessReport>& reports, int32_t failure, bool withData) {
  std::vector<Json> rows;
  bool allOk = true;
  for (const AccessReport& rep : reports) {
    Json row = AccessRow(fam, rep);
    if (withData) row["data"] = Hex(rep.data);
    rows.push_back(row);
    allOk = allOk && rep.bytes[0] == fam.tagDone;
  }
  std::vector<Column> cols = {{"uii", "UII"}, {"resultText", "RESULT"}, {"report", "REPORT"}};
  if (!s.out.json()) {
    for (size_t i = 0; i < rows.size(); ++i) rows[i]["uii"] = UiiText(reports[i].uii);
  }
  if (withData) cols.push_back({"data", "DATA"});
  if (!rows.empty()) s.out.PrintTable(cols, rows, what);
  // A reader that ends its reports without one has seen no tag; one that
  // sends nothing at all has not answered.  Reports that came without the
  // end are taken as they are.
  if (failure == UHF_RFID_ERR_TIMEOUT && reports.empty()) {
    return s.out.Error("the reader did not answer the " + what +
                       ": neither a tag report nor the end of the reports came within the "
                       "--wait time");
  }
  if (failure != UHF_RFID_OK && failure != UHF_RFID_ERR_TIMEOUT) {
    return s.out.Fail("collecting the " + what + " reports", failure);
  }
  if (reports.empty()) {
    return s.out.Error("no tag answered the " + what +
                       " (the reader ended its reports without one)");
  }
  if (!allOk) return s.out.Error("a tag reported an error (see RESULT)");
  return kExitOk;
}

int RunRead(Session& s, AccessArgs& a) {
  auto pwd = ResolveSecret(a.access, s.out, Password{});
  if (!pwd) return kExitUsage;
  const TagFamily& fam = FamilyOf(a);
  int32_t r = s.Call(
      [&](uhf::Reader& rd) { fam.readTag(rd, a.option, *pwd, Bank(a.bank), a.ptr, a.count); });
  if (r != UHF_RFID_OK) return s.out.Fail("ReadTag", r);
  int32_t failure;
  auto reports = CollectReads(s, fam, a.waitMs, &failure);
  return ReportAccess(s, fam, "read", reports, failure, true);
}

int RunWrite(Session& s, AccessArgs& a) {
  if (a.data.empty() || a.data.size() % 2 != 0 || a.data.size() > 2 * UHF_RFID_MAX_WRITE_WORDS) {
    return s.out.Error("--data wants whole 16-bit words: an even number of hex bytes, 2 to " +
                           std::to_string(2 * UHF_RFID_MAX_WRITE_WORDS),
                       kExitUsage);
  }
  auto pwd = ResolveSecret(a.access, s.out, Password{});
  if (!pwd) return kExitUsage;
  const TagFamily& fam = FamilyOf(a);
  const uint8_t words = static_cast<uint8_t>(a.data.size() / 2);
  int32_t r = s.Call([&](uhf::Reader& rd) {
    fam.writeTag(rd, a.option, *pwd, Bank(a.bank), a.ptr,
                 uhf::ByteView{a.data.data(), a.data.size()});
  });
  if (r != UHF_RFID_OK) return s.out.Fail("WriteTag", r);
  int32_t failure;
  auto reports = CollectAccess(s, fam, fam.writeCode, a.waitMs, &failure);
  int status = ReportAccess(s, fam, "write", reports, failure, false);
  if (status != kExitOk || !a.verify) return status;

  // Read the same words back from every tag and compare.
  r = s.Call(
      [&](uhf::Reader& rd) { fam.readTag(rd, a.option, *pwd, Bank(a.bank), a.ptr, words); });
  if (r != UHF_RFID_OK) return s.out.Fail("ReadTag", r);
  auto reads = CollectReads(s, fam, a.waitMs, &failure);
  status = ReportAccess(s, fam, "read", reads, failure, true);
  if (status != kExitOk) return status;
  size_t same = 0;
  for (const AccessReport& rep : reads) {
    same += rep.bytes[0] == fam.tagDone && rep.data == a.data ? 1 : 0;
  }
  Record rec;
  rec.Add("verified", "verified", same == reads.size())
      .Add("tags", "tags read back", static_cast<unsigned long long>(reads.size()))
      .Add("matching", "matching", static_cast<unsigned long long>(same));
  s.out.Print(rec, "verify");
  if (same != reads.size()) return s.out.Error("read-back differs from the data written");
  return kExitOk;
}

int RunLock(Session& s, AccessArgs& a) {
  if (!ConfirmEveryTag(s, a, "lock")) return kExitUsage;
  auto pwd = ResolveSecret(a.access, s.out, Password{});
  if (!pwd) return kExitUsage;
  const TagFamily& fam = FamilyOf(a);
  int32_t r =
      s.Call([&](uhf::Reader& rd) { fam.lockTag(rd, *pwd, a.lock1, a.lock2, a.lock3); });
  if (r != UHF_RFID_OK) return s.out.Fail("LockTag", r);
  int32_t failure;
  auto reports = CollectAccess(s, fam, fam.lockCode, a.waitMs, &failure);
  return ReportAccess(s, fam, "lock", reports, failure, false);
}

int RunKill(Session& s, AccessArgs& a) {
  if (!ConfirmEveryTag(s, a, "kill")) return kExitUsage;
  auto pwd = ResolveSecret(a.kill, s.out, std::nullopt);
  if (!pwd) return kExitUsage;
  const TagFamily& fam = FamilyOf(a);
  int32_t r = s.Call([&](uhf::Reader& rd) { fam.killTag(rd, *pwd); });
  if (r != UHF_RFID_OK) return s.out.Fail("KillTag", r);
  int32_t failure;
  auto reports = CollectAccess(s, fam, fam.killCode, a.waitMs, &failure);
  return ReportAccess(s, fam, "kill", reports, failure, false);
}

// The count of a block write or erase that failed: the reader's count when
// its reply came whole ([status, count hi, count lo, tag error]) and was
// refused for its status or the tag's error, else 0.
uint16_t FailedCount(const std::vector<uint8_t>& reply, int32_t r) {
  if (r == UHF_RFID_ERR_RESPONSE || r == UHF_RFID_ERR_PARAM || reply.size() < 3) return 0;
  return static_cast<uint16_t>(reply[1] << 8 | reply[2]);
}

// The synchronous block operations print the reader's count and the
// result, whose tag errors have names of their own.
int BlockResult(Session& s, const std::string& op, int32_t r, uint16_t count, const char* what) {
  Record rec;
  rec.Add(what, what, count);
  if (r != UHF_RFID_OK) {
    s.out.Print(rec, op);
    return s.out.Fail(op, r);
  }
  s.out.Print(rec, op);
  return kExitOk;
}

int RunBlockWrite(Session& s, AccessArgs& a) {
  if (a.data.empty() || a.data.size() % 2 != 0 ||
      a.data.size() > 2 * UHF_RFID_MAX_BLOCK_WRITE_WORDS) {
    return s.out.Error("--data wants whole 16-bit words: an even number of hex bytes, 2 to " +
                           std::to_string(2 * UHF_RFID_MAX_BLOCK_WRITE_WORDS),
                       kExitUsage);
  }
  auto pwd = ResolveSecret(a.access, s.out, Password{});
  if (!pwd) return kExitUsage;
  uint16_t count = 0;
  std::vector<uint8_t> refused;
  int32_t r = s.Call(
      [&](uhf::Reader& rd) {
        count = rd.IsoBlockWrite(a.option, *pwd, Bank(a.bank), a.ptr,
                                 uhf::ByteView{a.data.data(), a.data.size()})
                    .count;
      },
      &refused);
  if (r != UHF_RFID_OK) count = FailedCount(refused, r);
  return BlockResult(s, "BlockWriteTag", r, count, "words written");
}

int RunBlockErase(Session& s, AccessArgs& a) {
  auto pwd = ResolveSecret(a.access, s.out, Password{});
  if (!pwd) return kExitUsage;
  if (a.gb) {
    const TagFamily& fam = GbFamily();
    int32_t r = s.Call(
        [&](uhf::Reader& rd) { fam.eraseTag(rd, a.option, *pwd, Bank(a.bank), a.ptr, a.count); });
    if (r != UHF_RFID_OK) return s.out.Fail("EraseTag", r);
    int32_t failure;
    auto reports = CollectAccess(s, fam, fam.eraseCode, a.waitMs, &failure);
    return ReportAccess(s, fam, "erase", reports, failure, false);
  }
  uint16_t count = 0;
  std::vector<uint8_t> refused;
  int32_t r = s.Call(
      [&](uhf::Reader& rd) {
        count = rd.IsoBlockErase(a.option, *pwd, Bank(a.bank), a.ptr, a.count).count;
      },
      &refused);
  if (r != UHF_RFID_OK) count = FailedCount(refused, r);
  return BlockResult(s, "BlockEraseTag", r, count, "words erased");
}

struct PermalockArgs {
  bool lock = false;
  uint8_t bank = 3;
  uint16_t blockPtr = 0;
  uint8_t range = 1;
  std::vector<uint8_t> mask;
};

int RunPermalock(Session& s, AccessArgs& a, PermalockArgs& p) {
  if (p.lock) {
    if (p.mask.size() != 2u * p.range || p.range > UHF_RFID_MAX_PERMALOCK_RANGE) {
      return s.out.Error("--lock wants --mask of 2 bytes per block of --range (at most " +
                             std::to_string(UHF_RFID_MAX_PERMALOCK_RANGE) + " blocks)",
                         kExitUsage);
    }
  }
  if (p.lock && !ConfirmEveryTag(s, a, "permalock --lock")) return kExitUsage;
  auto pwd = ResolveSecret(a.access, s.out, Password{});
  if (!pwd) return kExitUsage;
  uint8_t count = 0;
  uint8_t bits[256] = {};
  std::vector<uint8_t> refused;
  int32_t r = s.Call(
      [&](uhf::Reader& rd) {
        const uhf::PermalockResult res =
            rd.IsoBlockPermalock(*pwd, p.lock, Bank(p.bank), p.blockPtr, p.range,
                                 uhf::ByteView{p.mask.data(), p.mask.size()}, 252);
        count = res.count;
        std::memcpy(bits, res.bits.data(), std::min<size_t>(res.bits.size(), sizeof bits));
      },
      &refused);
  // A reply refused for its status or the tag's error still carried the
  // count and the bits ([status, tag error, count, bits...]): shown as they
  // came.  Refused as malformed or too long, it carried nothing usable.
  if (r != UHF_RFID_OK && r != UHF_RFID_ERR_RESPONSE && r != UHF_RFID_ERR_PARAM &&
      refused.size() >= 3) {
    count = refused[2];
    for (size_t i = 0; i + 3 < refused.size(); ++i) bits[i] = refused[3 + i];
  }
  Record rec;
  rec.Add("action", "action", p.lock ? "permalock" : "read state")
      .Add("count", "count", count)
      .Add("bits", "bits", Hex(bits, count));
  s.out.Print(rec, "permalock");
  if (r != UHF_RFID_OK) return s.out.Fail("BlockPermalock", r);
  return kExitOk;
}

// Runs an access command, narrowed to one tag when --uii is given.  The
// reader object narrows the reader's filter to that tag (ISO: a Select on
// the UII and a Query for SL tags; GB: a Sort over the UII bank), runs the
// command and puts the filter back, also when the command failed.
int Filtered(Session& s, AccessArgs& a, const std::function<int()>& run) {
  if (a.uii.empty()) return run();
  if (s.reader == nullptr) return s.out.Fail("WithTagSelected", UHF_RFID_ERR_HANDLE);
  int status = kExitOk;
  bool ran = false;
  try {
    s.reader->WithTagSelected(
        uhf::ByteView{a.uii.data(), a.uii.size()}, a.gb,
        [&] {
          status = run();
          ran = true;
        },
        [&](const uhf::FilterNotice& notice) {
          // Nothing to say when every read of the shared frames answers as
          // before (the power and frequency were written back as read).
          if (!notice.ReadsAnswerAsBefore()) s.out.Warn(notice.message);
        });
  } catch (const uhf::Error& e) {
    // After the command ran, only the filter's way back failed: the
    // command's own result stands.
    if (ran) {
      s.out.Warn("could not put the reader's tag filter back: " + DescribeResult(e.code()));
      return status;
    }
    return s.out.Fail(e.context(), e.code());
  }
  return status;
}

void AddUii(CLI::App* cmd, AccessArgs* a) {
  AddHexBytes(cmd, "--uii", &a->uii,
              "act only on the tag with this UII (hex, up to 31 bytes); the reader's "
              "select/sort filter is put back afterwards")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            auto v = ParseHex(text);
            if (!v) return std::string();  // the option's own message
            if (v->empty()) return "give the tag's UII, 1 to 31 bytes";
            if (v->size() <= kMaxFilterBytes) return std::string();
            return "this UII has " + std::to_string(v->size()) +
                   " bytes, and the tag filter compares at most 31: the length of a Select or "
                   "Sort mask travels in one byte of bits (255 at most). Give its first 31 "
                   "bytes; they pick out the tag unless another tag shares them";
          },
          "HEX"));
}

void AddYes(CLI::App* cmd, AccessArgs* a) {
  cmd->add_flag("--yes", a->yes,
                "act on every tag in the field without asking (when --uii is not given)");
}

}  // namespace

void RegisterTagCommands(Tool& tool) {
  static AccessArgs read, write, lock, kill, bwrite, berase, perma;
  static PermalockArgs permaArgs;

  CLI::App* cmd = tool.app.add_subcommand(
      "read", "read words from the tags in the field (one line per tag that answers)");
  AddFamilyFlag(cmd, &read.gb);
  AddAddress(cmd, &read);
  AddNumber(cmd, "--count", &read.count, "16-bit words to read (default 1)");
  AddWait(cmd, &read.waitMs);
  AddSecretOptions(cmd, &read.access);
  tool.AddSecret(&read.access);
  AddUii(cmd, &read);
  tool.Bind(cmd, [](Session& s) { return Filtered(s, read, [&] { return RunRead(s, read); }); });

  cmd = tool.app.add_subcommand("write", "write words to the tags in the field");
  AddFamilyFlag(cmd, &write.gb);
  AddAddress(cmd, &write);
  AddHexBytes(cmd, "--data", &write.data, "the words to write, as hex (2 bytes per word)")
      ->required();
  cmd->add_flag("--verify", write.verify, "read the words back afterwards and compare");
  AddEpcUriOption(cmd, &write.bank, &write.ptr, &write.data);
  AddWait(cmd, &write.waitMs);
  AddSecretOptions(cmd, &write.access);
  tool.AddSecret(&write.access);
  AddUii(cmd, &write);
  tool.Bind(cmd, [](Session& s) { return Filtered(s, write, [&] { return RunWrite(s, write); }); });

  cmd = tool.app.add_subcommand(
      "lock", "lock or unlock tag memory; the lock parameters are the reader's encoding");
  AddFamilyFlag(cmd, &lock.gb);
  AddNumber(cmd, "--param1", &lock.lock1, "first lock parameter byte")->required();
  AddNumber(cmd, "--param2", &lock.lock2, "second lock parameter byte")->required();
  AddNumber(cmd, "--param3", &lock.lock3, "third lock parameter byte (GB only)");
  AddWait(cmd, &lock.waitMs);
  AddSecretOptions(cmd, &lock.access);
  tool.AddSecret(&lock.access);
  AddUii(cmd, &lock);
  AddYes(cmd, &lock);
  tool.Bind(cmd, [](Session& s) { return Filtered(s, lock, [&] { return RunLock(s, lock); }); });

  cmd = tool.app.add_subcommand(
      "kill", "kill the tags whose kill password is given (permanent); needs the kill password");
  AddFamilyFlag(cmd, &kill.gb);
  AddWait(cmd, &kill.waitMs);
  AddSecretOptions(cmd, &kill.kill);
  tool.AddSecret(&kill.kill);
  AddUii(cmd, &kill);
  AddYes(cmd, &kill);
  tool.Bind(cmd, [](Session& s) { return Filtered(s, kill, [&] { return RunKill(s, kill); }); });

  cmd = tool.app.add_subcommand("block-write",
                                "write words with the block write command (ISO 18000-63)");
  AddAddress(cmd, &bwrite);
  AddHexBytes(cmd, "--data", &bwrite.data, "the words to write, as hex (2 bytes per word)")
      ->required();
  AddSecretOptions(cmd, &bwrite.access);
  tool.AddSecret(&bwrite.access);
  AddUii(cmd, &bwrite);
  tool.Bind(cmd, [](Session& s) {
    return Filtered(s, bwrite, [&] { return RunBlockWrite(s, bwrite); });
  });

  cmd = tool.app.add_subcommand(
      "block-erase", "erase words: the ISO block erase, or with --gb the GB erase command");
  AddFamilyFlag(cmd, &berase.gb);
  AddAddress(cmd, &berase);
  AddNumber(cmd, "--count", &berase.count, "16-bit words to erase (default 1)");
  AddWait(cmd, &berase.waitMs);
  AddSecretOptions(cmd, &berase.access);
  tool.AddSecret(&berase.access);
  AddUii(cmd, &berase);
  tool.Bind(cmd, [](Session& s) {
    return Filtered(s, berase, [&] { return RunBlockErase(s, berase); });
  });

  cmd = tool.app.add_subcommand(
      "permalock", "read (default) or set the permalock state of blocks (ISO 18000-63)");
  cmd->add_flag("--lock", permaArgs.lock, "permalock the blocks that --mask selects");
  AddBank(cmd, "--bank", &permaArgs.bank, "memory bank (default user)");
  AddNumber(cmd, "--block-ptr", &permaArgs.blockPtr, "first block (default 0)");
  AddNumber(cmd, "--range", &permaArgs.range, "number of blocks (default 1)");
  AddHexBytes(cmd, "--mask", &permaArgs.mask, "with --lock: 2 mask bytes per block");
  AddSecretOptions(cmd, &perma.access);
  tool.AddSecret(&perma.access);
  AddUii(cmd, &perma);
  AddYes(cmd, &perma);
  tool.Bind(cmd, [](Session& s) {
    return Filtered(s, perma, [&] { return RunPermalock(s, perma, permaArgs); });
  });
}

}  // namespace uhfctl
