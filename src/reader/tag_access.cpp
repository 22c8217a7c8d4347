// Tag access aimed at one tag by its UII: narrow the reader's filter to
// that tag, run the streamed access command, collect its reports, put the
// filter back.  ISO: a Select that sets the SL flag of the matching tag and
// clears it on the others (mask over the UII, which starts at bit 32 of the
// UII bank, after the CRC and PC words), and a Query for SL tags.  GB: a
// Sort with rule 0 (matching tags take part) over the UII bank.
#include <cstdio>
#include <cstring>

#include "reader/reader_impl.h"

namespace uhf {

namespace {

constexpr size_t kMaxFilterUii = 31;  // the mask length in bits must fit a byte
constexpr uint8_t kIsoTagDone = 0xFF;
constexpr uint8_t kGbTagDone = 0x00;
// The one-byte status frame that closes the reports of every streamed
// access, as the fetch maps it.
constexpr int32_t kStreamEnd = UHF_RFID_ERR_STATUS_12;

// The filter in force before, and how to put it back.
class UiiFilter {
 public:
  UiiFilter(Reader::Impl::Op& op, bool gb) : op_(op), gb_(gb) {}
  UiiFilter(const UiiFilter&) = delete;
  UiiFilter& operator=(const UiiFilter&) = delete;

  void Install(ByteView uii) {
    if (uii.size == 0 || uii.size > kMaxFilterUii) {
      op_.Fail(UHF_RFID_ERR_PARAM, "the UII must be 1 to 31 bytes");
    }
    CUHFRFIDProto& e = op_.engine();
    int32_t r;
    if (gb_) {
      if ((r = e.GbGetSortPRM(op_.h(), &oldSort_)) != UHF_RFID_OK) op_.Fail(r, "reading the Sort");
      UHF_RFID_GbSortPrm sort{};
      sort.target = oldSort_.target <= 4 ? oldSort_.target : 0;
      sort.rule = 0;
      sort.memBank = static_cast<uint8_t>(MemBank::kUii);
      sort.maskPtr = 0;
      sort.maskLen = static_cast<uint8_t>(uii.size * 8);
      std::memcpy(sort.mask, uii.data, uii.size);
      if ((r = e.GbSetSortPRM(op_.h(), &sort)) != UHF_RFID_OK) op_.Fail(r, "setting the Sort");
    } else {
      // These reads share their frames with the RF power and frequency
      // reads, and a reader may answer them in that form (-241).  What
      // cannot be read back is put back as "no Select" and the default
      // Query; the power and frequency, read now in that form, are written
      // back after it so that their reads answer as before.
      r = e.IsoGetSelectPRM(op_.h(), &oldSelect_);
      if (r == UHF_RFID_ERR_RESPONSE) {
        oldSelect_ = UHF_RFID_IsoSelectPrm{};
        notice_.selectLost = true;
        powerKept_ = e.GetRFPower(op_.h(), &power1_, &power2_) == UHF_RFID_OK;
      } else if (r != UHF_RFID_OK) {
        op_.Fail(r, "reading the Select");
      }
      r = e.IsoGetQueryPRM(op_.h(), &oldQuery_);
      if (r == UHF_RFID_ERR_RESPONSE) {
        oldQuery_ = UHF_RFID_QueryPrm{};
        notice_.queryLost = true;
        freqKept_ = e.GetFreq(op_.h(), &freq_) == UHF_RFID_OK;
      } else if (r != UHF_RFID_OK) {
        op_.Fail(r, "reading the Query");
      }
      UHF_RFID_IsoSelectPrm sel{};
      sel.selectOption = 1;
      sel.target = 4;  // the SL flag
      sel.action = 0;  // matching: assert SL; others: deassert
      sel.memBank = static_cast<uint8_t>(MemBank::kUii);
      sel.maskPtr = 32;
      sel.maskLen = static_cast<uint8_t>(uii.size * 8);
      std::memcpy(sel.mask, uii.data, uii.size);
      if ((r = e.IsoSetSelectPRM(op_.h(), &sel)) != UHF_RFID_OK) op_.Fail(r, "setting the Select");
      selectSet_ = true;
      UHF_RFID_QueryPrm q = oldQuery_;
      q.sel = 3;  // SL tags only
      if ((r = e.IsoSetQueryPRM(op_.h(), &q)) != UHF_RFID_OK) {
        (void)Restore();
        op_.Fail(r, "setting the Query");
      }
    }
    installed_ = true;
  }

  // Puts the filter back, then the power and frequency kept when the
  // filter could not be read; returns the first failure.
  int32_t Restore() {
    CUHFRFIDProto& e = op_.engine();
    int32_t r = UHF_RFID_OK;
    if (installed_ && gb_) r = e.GbSetSortPRM(op_.h(), &oldSort_);
    if (installed_ && !gb_ && r == UHF_RFID_OK) r = e.IsoSetQueryPRM(op_.h(), &oldQuery_);
    if (selectSet_ && r == UHF_RFID_OK) r = e.IsoSetSelectPRM(op_.h(), &oldSelect_);
    if (selectSet_ && powerKept_ && r == UHF_RFID_OK) {
      r = e.SetRFPower(op_.h(), power1_, power2_);
      notice_.powerRewritten = r == UHF_RFID_OK;
    }
    if (selectSet_ && freqKept_ && r == UHF_RFID_OK) {
      r = e.SetFreq(op_.h(), &freq_);
      notice_.freqRewritten = r == UHF_RFID_OK;
    }
    installed_ = selectSet_ = powerKept_ = freqKept_ = false;
    return r;
  }

  // What could not be put back as it was; empty unless something was lost.
  bool Lost() const { return notice_.selectLost || notice_.queryLost; }
  FilterNotice Notice() const {
    FilterNotice n = notice_;
    const char* lost = n.selectLost && n.queryLost ? "Select and Query"
                       : n.selectLost              ? "Select"
                                                   : "Query";
    const char* after = n.selectLost && n.queryLost
                            ? "the Select is off and the Query is sel 0, session 0, target 0"
                        : n.selectLost ? "the Select is off"
                                       : "the Query is sel 0, session 0, target 0";
    n.message = std::string("the reader's ") + lost + " could not be read back; " + after;
    return n;
  }

  ~UiiFilter() {
    if (installed_ || selectSet_) (void)Restore();
  }

 private:
  Reader::Impl::Op& op_;
  bool gb_;
  bool installed_ = false, selectSet_ = false;
  // The power and frequency as read when the Select or the Query could not
  // be, written back last.
  bool powerKept_ = false, freqKept_ = false;
  uint8_t power1_ = 0, power2_ = 0;
  UHF_RFID_FreqCfg freq_{};
  FilterNotice notice_;
  UHF_RFID_GbSortPrm oldSort_{};
  UHF_RFID_IsoSelectPrm oldSelect_{};
  UHF_RFID_QueryPrm oldQuery_{};
};

// Runs body with the filter installed and restores it; a failure to
// restore is an error of its own once body has succeeded.
// onNotice hears of a filter that could not be read back, once the filter
// is back.
template <typename Body>
void Filtered(Reader::Impl::Op& op, ByteView uii, bool gb, const FilterNoticeCallback& onNotice,
              Body&& body) {
  UiiFilter filter(op, gb);
  filter.Install(uii);
  try {
    body();
  } catch (...) {
    (void)filter.Restore();
    if (onNotice && filter.Lost()) {
      try {
        onNotice(filter.Notice());
      } catch (...) {
        // The access's own failure is the one reported.
      }
    }
    throw;
  }
  const int32_t r = filter.Restore();
  if (onNotice && filter.Lost()) onNotice(filter.Notice());
  if (r != UHF_RFID_OK) op.Fail(r, "putting the reader's tag filter back");
}

// Collects the reports of a streamed access until the reader closes the
// stream or none comes within wait.
template <typename Fetch>
std::vector<AccessReport> Collect(Reader::Impl::Op& op, int32_t waitMs, Fetch fetch) {
  std::vector<AccessReport> reports;
  for (;;) {
    AccessReport report;
    const int32_t r = fetch(&report, waitMs);
    if (r == UHF_RFID_OK) {
      reports.push_back(std::move(report));
      continue;
    }
    if (r == UHF_RFID_ERR_TIMEOUT || r == kStreamEnd) return reports;
    op.Fail(r, "collecting the tag reports");
  }
}

// The report of the tag aimed at: the one with its UII, else the first.
// Throws when no tag answered or the tag reported an error.
const AccessReport& Outcome(Reader::Impl::Op& op, const std::vector<AccessReport>& reports,
                            ByteView uii, bool gb) {
  if (reports.empty()) op.Fail(UHF_RFID_ERR_TIMEOUT, "no tag answered");
  const AccessReport* chosen = &reports.front();
  for (const AccessReport& r : reports) {
    if (r.uii.size() == uii.size && std::memcmp(r.uii.data(), uii.data, uii.size) == 0) {
      chosen = &r;
      break;
    }
  }
  const uint8_t done = gb ? kGbTagDone : kIsoTagDone;
  if (chosen->result() != done) {
    char text[48];
    std::snprintf(text, sizeof text, "the tag reported error 0x%02X", chosen->result());
    op.Fail(CUHFRFIDProto::MapTagError(chosen->result()), text);
  }
  return *chosen;
}

std::vector<AccessReport> CollectAccess(Reader::Impl::Op& op, bool gb, uint16_t code,
                                        int32_t waitMs) {
  return Collect(op, waitMs, [&](AccessReport* out, int32_t wait) {
    uint8_t buffer[256] = {};
    const int32_t r = gb ? op.engine().GbGetTagResp(op.h(), code, buffer, wait)
                         : op.engine().IsoGetTagResp(op.h(), code, buffer, wait);
    if (r == UHF_RFID_OK) *out = DecodeAccessBuffer(buffer);
    return r;
  });
}

std::vector<AccessReport> CollectReads(Reader::Impl::Op& op, bool gb, int32_t waitMs) {
  return Collect(op, waitMs, [&](AccessReport* out, int32_t wait) {
    uint8_t info[256] = {}, bytes[512] = {}, words = 0;
    const int32_t r = gb ? op.engine().GbGetReadTagResp(op.h(), info, &words, bytes, wait)
                         : op.engine().IsoGetReadTagResp(op.h(), info, &words, bytes, wait);
    if (r == UHF_RFID_OK) {
      *out = DecodeAccessBuffer(info);
      out->data.assign(bytes, bytes + 2 * words);
    }
    return r;
  });
}

}  // namespace

std::vector<AccessReport> Reader::CollectAccessReports(bool gb, uint16_t code,
                                                       std::chrono::milliseconds wait) {
  Impl::Op op(impl_.get(), "CollectAccessReports");
  return CollectAccess(op, gb, code, TimeoutMs(wait, kMaxTimeout16, "CollectAccessReports"));
}

std::vector<AccessReport> Reader::CollectReadReports(bool gb, std::chrono::milliseconds wait) {
  Impl::Op op(impl_.get(), "CollectReadReports");
  return CollectReads(op, gb, TimeoutMs(wait, kMaxTimeout16, "CollectReadReports"));
}

void Reader::WithTagSelected(ByteView uii, bool gb, const std::function<void()>& body) {
  WithTagSelected(uii, gb, body, {});
}

void Reader::WithTagSelected(ByteView uii, bool gb, const std::function<void()>& body,
                             const FilterNoticeCallback& onNotice) {
  Impl::Op op(impl_.get(), "WithTagSelected");
  Filtered(op, uii, gb, onNotice, body);
}

std::vector<uint8_t> Reader::ReadTagData(ByteView uii, MemBank bank, uint16_t wordPtr,
                                         uint8_t wordCount, const Password& pwd,
                                         const AccessOptions& o) {
  Impl::Op op(impl_.get(), o.gb ? "GB read by UII" : "ISO read by UII");
  const int32_t waitMs = TimeoutMs(o.wait, kMaxTimeout16, "ReadTagData");
  std::vector<uint8_t> data;
  Filtered(op, uii, o.gb, o.onFilterNotice, [&] {
    const uint8_t b = static_cast<uint8_t>(bank);
    op.Check(o.gb ? op.engine().GbReadTag(op.h(), o.option, pwd.data(), b, wordPtr, wordCount)
                  : op.engine().IsoReadTag(op.h(), o.option, pwd.data(), b, wordPtr, wordCount));
    data = Outcome(op, CollectReads(op, o.gb, waitMs), uii, o.gb).data;
  });
  return data;
}

void Reader::WriteTagData(ByteView uii, MemBank bank, uint16_t wordPtr, ByteView data,
                          const Password& pwd, const AccessOptions& o) {
  Impl::Op op(impl_.get(), o.gb ? "GB write by UII" : "ISO write by UII");
  const int32_t waitMs = TimeoutMs(o.wait, kMaxTimeout16, "WriteTagData");
  if (data.size == 0 || data.size % 2 != 0 || data.size / 2 > UHF_RFID_MAX_WRITE_WORDS) {
    op.Fail(UHF_RFID_ERR_PARAM, "data must be 1 to 123 whole 16-bit words");
  }
  Filtered(op, uii, o.gb, o.onFilterNotice, [&] {
    const uint8_t b = static_cast<uint8_t>(bank);
    const uint8_t words = static_cast<uint8_t>(data.size / 2);
    op.Check(o.gb ? op.engine().GbWriteTag(op.h(), o.option, pwd.data(), b, wordPtr, words,
                                           data.data)
                  : op.engine().IsoWriteTag(op.h(), o.option, pwd.data(), b, wordPtr, words,
                                            data.data));
    (void)Outcome(op, CollectAccess(op, o.gb, o.gb ? 0x003F : 0x0004, waitMs), uii, o.gb);
  });
}

void Reader::LockTagByUii(ByteView uii, uint8_t lock1, uint8_t lock2, uint8_t lock3,
                          const Password& pwd, const AccessOptions& o) {
  Impl::Op op(impl_.get(), o.gb ? "GB lock by UII" : "ISO lock by UII");
  const int32_t waitMs = TimeoutMs(o.wait, kMaxTimeout16, "LockTagByUii");
  Filtered(op, uii, o.gb, o.onFilterNotice, [&] {
    op.Check(o.gb ? op.engine().GbLockTag(op.h(), pwd.data(), lock1, lock2, lock3)
                  : op.engine().IsoLockTag(op.h(), pwd.data(), lock1, lock2));
    (void)Outcome(op, CollectAccess(op, o.gb, o.gb ? 0x0041 : 0x0005, waitMs), uii, o.gb);
  });
}

void Reader::KillTagByUii(ByteView uii, const Password& killPwd, const AccessOptions& o) {
  Impl::Op op(impl_.get(), o.gb ? "GB kill by UII" : "ISO kill by UII");
  const int32_t waitMs = TimeoutMs(o.wait, kMaxTimeout16, "KillTagByUii");
  Filtered(op, uii, o.gb, o.onFilterNotice, [&] {
    op.Check(o.gb ? op.engine().GbKillTag(op.h(), killPwd.data())
                  : op.engine().IsoKillTag(op.h(), killPwd.data()));
    (void)Outcome(op, CollectAccess(op, o.gb, o.gb ? 0x0042 : 0x0006, waitMs), uii, o.gb);
  });
}

}  // namespace uhf
