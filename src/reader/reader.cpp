// uhf::Reader: the C++ face over one engine per reader.  Each Reader owns a
// CUHFRFIDProto of its own; every operation takes the reader's lock, runs
// the same argument checks as the C export of the same name, calls one
// engine method and turns its result into a value or an Error.
#include <cstring>
#include <utility>

#include "commands/tag_common.h"
#include "reader/reader_impl.h"
#include "transport/resolve.h"

namespace uhf {

namespace {

// Calls pass from a Reader to its Impl through an Impl::Op built at the top of the operation,
// which refuses a missing, busy or closed reader, then holds the recursive lock and the link's
// handle until the method returns. Engine results go through op.Check or op.CheckNegative, which
// throw an Error naming the operation and the link. Tcp and Serial build the Impl; Close, the
// destructor and move assignment take it down. Flags such as stopRequested, closing and
// backgroundActive are also used outside the lock, because an inventory may hold it. The lock is
// dropped between operations, so a start, its fetches and the stop are not one atomic step.
constexpr int64_t kMaxConnectTimeoutMs = 10 * 60 * 1000;  // ten minutes

// A name in the COMn form goes through the COM mapping, which also gives
// the C functions' answer for names that map to no port ("COM0", "COM01");
// anything with a slash, or not starting with "COM", is a device path.
bool IsComName(const std::string& name) {
  // The match is case-sensitive and looks at the first three characters alone: "COM7" and "COMX"
  // count as COM names, while "com7" and "COM/7" are device paths. A name shorter than three
  // characters compares unequal.
  return name.compare(0, 3, "COM") == 0 &&
         name.find('/') == std::string::npos;
}

const Password& Pwd(const Password& p) { return p; }

}  // namespace

// ---- Impl and Op -------------------------------------------------------------

Reader::Impl::Impl() { engine.SetCloseAllOnDestroy(true); }

// The stop flag goes up first, as the join would otherwise wait for an inventory that nobody has
// told to end. The join also comes before mu is taken: the background thread needs mu for its
// fetches, and holding it here would leave the two waiting for one another.
Reader::Impl::~Impl() {
  stopRequested = true;
  // A thread cannot join itself, and destroying a std::thread that is still joinable calls
  // std::terminate. Detaching avoids both when the destructor runs on the background thread.
  if (OnBackgroundThread()) {
    background.detach();  // deleted from its own background thread's callback
  } else {
    std::lock_guard<std::mutex> lock(backgroundMu);
    if (background.joinable()) background.join();
  }
  std::lock_guard<std::recursive_mutex> lock(mu);
  // SetTrace made this Impl the engine's sink. It is withdrawn before the connection closes, so
  // that closing cannot report into an object that is being destroyed.
  engine.SetTraceSink(nullptr);
  engine.CloseConnection();
}

// Gives error texts their common start, such as "GetAntenna on serial:COM3", or "GetAntenna on a
// closed reader" once Close has cleared link. It reads link, which Close changes under mu.
std::string Reader::Impl::Context(const char* what) const {
  std::string c = what;
  c += " on ";
  c += link.empty() ? std::string("a closed reader") : link;
  return c;
}

namespace {
// The reader whose callback this thread runs in the middle of an operation.
thread_local const Reader::Impl* tCallbackOf = nullptr;
}  // namespace

// Remembers the mark that was there before and the destructor puts it back, so scopes nest: inside
// a callback of reader A, a callback of reader B sets the mark to B, and leaving it restores A.
// The mark is thread-local, so a callback on one thread does not make operations on other threads
// look nested.
Reader::Impl::InCallback::InCallback(const Impl* impl) noexcept : outer_(tCallbackOf) {
  tCallbackOf = impl;
}
Reader::Impl::InCallback::~InCallback() { tCallbackOf = outer_; }
bool Reader::Impl::InCallbackOnThisThread() const noexcept { return tCallbackOf == this; }

Reader::Impl::Op::Op(Impl* impl, const char* what) : impl_(impl), what_(what) {
  // The pointer is null for a default-constructed or moved-from Reader. There is no link to name
  // then, so the text is built without Context.
  if (impl == nullptr) throw Error(UHF_RFID_ERR_HANDLE, std::string(what) + ": the reader is closed");
  // This test has to come before the lock: mu is recursive, so the thread that is inside the
  // callback would be let in and would start a second exchange on the engine in the middle of the
  // first.
  if (impl->InCallbackOnThisThread()) {
    throw Error(kErrBusy, impl->Context(what) + " (called from a callback of the same reader)");
  }
  // Refused at once while a background inventory runs: its thread holds
  // the lock for each fetch wait.  Asked again under the lock, which a
  // start takes to raise the flag.
  if (impl->backgroundActive) {
    throw Error(kErrBusy, impl->Context(what) + " (a background inventory runs)");
  }
  // lock_ is a member, so the lock lasts as long as the Op, which is to the end of the operation.
  // If one of the checks below throws, the finished member is still destroyed and mu is released.
  lock_ = std::unique_lock<std::recursive_mutex>(impl->mu);
  if (impl->backgroundActive) {
    throw Error(kErrBusy, impl->Context(what) + " (a background inventory runs)");
  }
  // Read under the lock. Close takes the same lock before it closes the connection, so the handle
  // stays good for the whole operation.
  handle_ = impl->engine.ActiveHandle();
  impl->engine.ForgetReply();  // a reply of an earlier operation is not this one's
  // A Close waits for the lock too: whatever got it first, nothing begins
  // after the Close was asked.
  if (handle_ == UHF_RFID_INVALID_HANDLE || impl->closing) {
    throw Error(UHF_RFID_ERR_HANDLE, impl->Context(what) + ": the reader is closed");
  }
}

// ": connection refused" and the like, when the system named the cause of
// the engine's last failure; "" otherwise.
static std::string CauseSuffix(const CUHFRFIDProto& engine) {
  const char* cause = engine.LastCauseText();
  return cause[0] != '\0' ? std::string(": ") + cause : std::string();
}

// For engine calls where UHF_RFID_OK is the sole success; a positive result throws here as well.
void Reader::Impl::Op::Check(int32_t result) const {
  if (result != UHF_RFID_OK) FailWithReply(result);
}

// For engine calls whose result carries a value when it is not negative, as in UpdateStep. The
// value is handed through, so the call can stand directly in a return statement.
int32_t Reader::Impl::Op::CheckNegative(int32_t result) const {
  if (result < 0) FailWithReply(result);
  return result;
}

// Used for arguments refused before the engine is called, so no reply is attached. It does not
// return, and callers build on that: the narrowing casts and copies after a size check are reached
// only with sizes that passed.
void Reader::Impl::Op::Fail(int32_t result, const std::string& detail) const {
  std::string context = impl_->Context(what_);
  if (!detail.empty()) context += ": " + detail;
  context += CauseSuffix(impl_->engine);
  throw Error(result, context);
}

void Reader::Impl::Op::FailWithReply(int32_t result, const std::string& detail) const {
  std::string context = impl_->Context(what_);
  if (!detail.empty()) context += ": " + detail;
  context += CauseSuffix(impl_->engine);
  // A whole reply that the engine refused goes with the error: it may hold
  // what the caller still wants (a count, bits, a length).
  const CUHFRFIDProto& e = impl_->engine;
  // The bytes are copied while the lock is still held. The Error outlives this operation, and the
  // next Op starts by making the engine forget its reply. A partial reply is left out, so the
  // error then carries an empty vector.
  std::vector<uint8_t> reply;
  if (e.ReplyWhole()) reply.assign(e.Reply(), e.Reply() + e.ReplyLength());
  throw Error(result, context, std::move(reply));
}

// Accepts 1 to max inclusive. Zero and negative times are refused here and so never reach the
// engine, where they might take on a meaning of their own. max must fit in int32_t for the final
// cast to keep the value. Operations call this after building their Op, so a closed or busy reader
// is reported ahead of a bad timeout.
int32_t TimeoutMs(std::chrono::milliseconds timeout, int64_t max, const char* what) {
  const int64_t ms = timeout.count();
  if (ms <= 0 || ms > max) {
    throw Error(UHF_RFID_ERR_PARAM, std::string(what) + ": timeout of " + std::to_string(ms) +
                                        " ms refused (1 to " + std::to_string(max) + " ms)");
  }
  return static_cast<int32_t>(ms);
}

// Layout: bytes 0 to 5 are kept as they are, byte 6 is the length of the UII, and the UII starts
// at byte 7. With buffer[6] = 12, the UII is bytes 7 to 18.
AccessReport DecodeAccessBuffer(const uint8_t* buffer) {
  AccessReport r;
  for (int i = 0; i < 6; ++i) r.bytes[i] = buffer[i];
  r.uii.assign(buffer + 7, buffer + 7 + buffer[6]);
  return r;
}

TagRead ToTagRead(const UHF_RFID_TagUii& record, bool gb) {
  TagRead t;
  t.uii.assign(record.uii, record.uii + record.uiiLen);
  t.pc = record.reportWord;
  t.rssi = record.reportByte1;
  t.antenna = record.reportByte2;
  // The host's clock at the moment of conversion, not a time sent by the reader. A record that
  // waited before it was fetched therefore carries the later time.
  t.time = std::chrono::system_clock::now();
  t.gb = gb;
  return t;
}

// ---- Life cycle ---------------------------------------------------------------

Reader::Reader() noexcept = default;
Reader::Reader(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
// Close comes first so that the link is shut, or its closing is left to the running inventory,
// before the Impl is handed to Dispose. After a move impl_ is null and Close returns at once.
Reader::~Reader() {
  Close();
  Impl::Dispose(std::move(impl_));
}
Reader::Reader(Reader&& other) noexcept = default;
Reader& Reader::operator=(Reader&& other) noexcept {
  // Without this test, assigning a reader to itself would close its own link and dispose of the
  // Impl it is meant to keep.
  if (this != &other) {
    Close();
    Impl::Dispose(std::move(impl_));
    // Only the pointer moves; the Impl stays at its address on the heap. The engine's trace sink,
    // which points to the Impl, therefore stays valid when a Reader is moved.
    impl_ = std::move(other.impl_);
  }
  return *this;
}

Reader Reader::Tcp(const std::string& host, uint16_t port,
                   std::chrono::milliseconds connectTimeout) {
  const std::string where = "tcp:" + host + ":" + std::to_string(port);
  // Checked before the name lookup, so a bad timeout costs no network traffic. The ceiling is
  // 600000 ms: 600000 is accepted and 600001 refused, and the accepted range fits the uint32_t
  // passed to OpenTcp.
  const int32_t ms = TimeoutMs(connectTimeout, kMaxConnectTimeoutMs, ("connecting to " + where).c_str());
  if (port == 0) throw Error(UHF_RFID_ERR_PARAM, "connecting to " + where + ": port 0");
  // The lookup is not given the timeout, so connectTimeout bounds the connect and not the time
  // spent resolving. The engine gets the address found here, while errors and Link() keep the host
  // as the caller wrote it.
  const std::string ip = ResolveIpv4(host);
  if (ip.empty()) {
    throw Error(UHF_RFID_ERR_TRANSPORT,
                "connecting to " + where + ": the host '" + host + "' does not resolve to IPv4");
  }
  auto impl = std::make_unique<Impl>();
  const int32_t r = impl->engine.OpenTcp(ip.c_str(), port, static_cast<uint32_t>(ms));
  if (r != UHF_RFID_OK) throw Error(r, "connecting to " + where + CauseSuffix(impl->engine));
  // Set after the open has succeeded. On a failure the throw above destroys the new Impl, and the
  // error text is built from where, as link is still empty.
  impl->link = where;
  return Reader(std::move(impl));
}

Reader Reader::Serial(const std::string& nameOrPath) {
  const std::string where = "serial:" + nameOrPath;
  // The engine takes a zero-terminated string, so a zero inside the name would cut it short and
  // open a different port than the one asked for.
  if (nameOrPath.empty() || nameOrPath.find('\0') != std::string::npos) {
    throw Error(UHF_RFID_ERR_PARAM, "opening " + where + ": no port name or path");
  }
  auto impl = std::make_unique<Impl>();
  const int32_t r = IsComName(nameOrPath) ? impl->engine.OpenSerial(nameOrPath.c_str())
                                          : impl->engine.OpenSerialPath(nameOrPath.c_str());
  if (r != UHF_RFID_OK) throw Error(r, "opening " + where + CauseSuffix(impl->engine));
  impl->link = where;
  return Reader(std::move(impl));
}

// The form without exceptions. The three-argument call inside the lambda picks the throwing
// overload, and Try turns what it throws into ec. On a failure the assignment is not reached, so
// the returned Reader has no Impl and its operations throw UHF_RFID_ERR_HANDLE.
Reader Reader::Tcp(const std::string& host, uint16_t port,
                   std::chrono::milliseconds connectTimeout, std::error_code& ec) noexcept {
  Reader reader;
  ec = reader.Try([&](Reader& r) { r = Tcp(host, port, connectTimeout); });
  return reader;
}

Reader Reader::Serial(const std::string& nameOrPath, std::error_code& ec) noexcept {
  Reader reader;
  // The one-argument call selects the throwing overload; a failure leaves reader empty and its
  // code in ec.
  ec = reader.Try([&](Reader& r) { r = Serial(nameOrPath); });
  return reader;
}

// The Impl is kept after closing, because an operation on another thread may still be waiting for
// its mutex. Later operations find it and are refused as closed. Calling Close again goes through
// the same steps.
void Reader::Close() noexcept {
  if (!impl_) return;
  // An Inventory() running on another thread holds the reader: ask it to
  // end, then wait for the lock.  One that waits for the lock as well is
  // refused when it gets it (closing stays set, where its start clears
  // stopRequested).
  impl_->closing = true;
  impl_->stopRequested = true;
  // From a callback of the background inventory, whose thread cannot be
  // waited for from there: the connection closes on that thread once the
  // reader's inventory is stopped (at once when it has ended: in onEnd).
  // Alike from a tag callback of Inventory(): when it returns.
  if ((impl_->OnBackgroundThread() && impl_->backgroundActive) || impl_->InForegroundInventory()) {
    impl_->closeWhenEnded = true;
    return;
  }
  // Runs before mu is taken: the background thread takes mu for its fetches and could not finish
  // while this thread held it and waited.
  try {
    (void)StopBackgroundInventory();
  } catch (...) {
    // The background inventory's error has no one to go to when closing.
  }
  std::lock_guard<std::recursive_mutex> lock(impl_->mu);
  impl_->engine.CloseConnection();
  // An empty link is what makes Context speak of "a closed reader" from here on.
  impl_->link.clear();
}

// Tells whether the engine holds a handle, not whether the reader at the far end still answers. It
// waits for the lock, so it may be held up by an operation or a fetch on another thread.
bool Reader::IsOpen() const noexcept {
  if (!impl_) return false;
  std::lock_guard<std::recursive_mutex> lock(impl_->mu);
  return impl_->engine.ActiveHandle() != UHF_RFID_INVALID_HANDLE;
}

std::string Reader::Link() const {
  if (!impl_) return {};
  // The text is copied under the lock, since a Close on another thread may be clearing it.
  std::lock_guard<std::recursive_mutex> lock(impl_->mu);
  return impl_->link;
}

// Runs body on this reader and maps how it ended: normal return gives an empty code, an Error its
// own code, std::invalid_argument the parameter code. Anything else, a failed allocation for one,
// becomes UHF_RFID_ERR_RESPONSE. The message text and the reply bytes of an Error are lost on the
// way.
std::error_code Reader::Try(const std::function<void(Reader&)>& body) noexcept {
  try {
    body(*this);
    return {};
  } catch (const Error& e) {
    return e.error_code();
  } catch (const std::invalid_argument&) {
    return MakeErrorCode(UHF_RFID_ERR_PARAM);
  } catch (...) {
    return MakeErrorCode(UHF_RFID_ERR_RESPONSE);
  }
}

// ---- Device information and state -----------------------------------------------

#define UHF_OP(name) Impl::Op op(impl_.get(), name)

// The shape shared by the getters below: UHF_OP declares a local named op, the engine writes into
// another local, and Check throws before the return. The caller therefore gets a value from a call
// that succeeded, and no half-filled one.
DeviceInfo Reader::Info() {
  UHF_OP("Info");
  DeviceInfo info{};
  op.Check(op.engine().GetInfo(op.h(), &info));
  return info;
}

uint16_t Reader::GetDeviceState() {
  UHF_OP("GetDeviceState");
  uint16_t v = 0;
  op.Check(op.engine().GetDeviceSta(op.h(), &v));
  return v;
}

BytePair Reader::GetTemperature() {
  UHF_OP("GetTemperature");
  BytePair p;
  op.Check(op.engine().GetTemperature(op.h(), &p.first, &p.second));
  return p;
}

void Reader::SetTemperature(uint8_t temp1, uint8_t temp2) {
  UHF_OP("SetTemperature");
  op.Check(op.engine().SetTemperature(op.h(), temp1, temp2));
}

void Reader::Reboot() {
  UHF_OP("Reboot");
  op.Check(op.engine().RebootDevice(op.h()));
}

void Reader::SaveSettings() {
  UHF_OP("SaveSettings");
  op.Check(op.engine().SaveSetting(op.h()));
}

void Reader::RestoreSettings() {
  UHF_OP("RestoreSettings");
  op.Check(op.engine().RestoreSetting(op.h()));
}

uint8_t Reader::GetRFIDType() {
  UHF_OP("GetRFIDType");
  uint8_t v = 0;
  op.Check(op.engine().GetRFIDType(op.h(), &v));
  return v;
}

void Reader::SetRFIDType(uint8_t type) {
  UHF_OP("SetRFIDType");
  op.Check(op.engine().SetRFIDType(op.h(), type));
}

// ---- RF configuration, network, query, select/sort -------------------------------

BytePair Reader::GetRFPower() {
  UHF_OP("GetRFPower");
  BytePair p;
  op.Check(op.engine().GetRFPower(op.h(), &p.first, &p.second));
  return p;
}

void Reader::SetRFPower(uint8_t power1, uint8_t power2) {
  UHF_OP("SetRFPower");
  op.Check(op.engine().SetRFPower(op.h(), power1, power2));
}

FreqConfig Reader::GetFreq() {
  UHF_OP("GetFreq");
  FreqConfig cfg{};
  op.Check(op.engine().GetFreq(op.h(), &cfg));
  return cfg;
}

void Reader::SetFreq(const FreqConfig& cfg) {
  UHF_OP("SetFreq");
  op.Check(op.engine().SetFreq(op.h(), &cfg));
}

uint8_t Reader::GetAntenna() {
  UHF_OP("GetAntenna");
  uint8_t v = 0;
  op.Check(op.engine().GetAntenna(op.h(), &v));
  return v;
}

// The parameter goes to the engine by address and is returned afterwards, so the caller gets what
// the engine left in it, which need not be the value passed in.
uint8_t Reader::SetAntenna(uint8_t antenna) {
  UHF_OP("SetAntenna");
  op.Check(op.engine().SetAntenna(op.h(), &antenna));
  return antenna;
}

uint8_t Reader::GetModu() {
  UHF_OP("GetModu");
  uint8_t v = 0;
  op.Check(op.engine().GetModu(op.h(), &v));
  return v;
}

void Reader::SetModu(uint8_t modu) {
  UHF_OP("SetModu");
  op.Check(op.engine().SetModu(op.h(), modu));
}

Duty Reader::GetDuty() {
  UHF_OP("GetDuty");
  Duty d;
  op.Check(op.engine().GetDuty(op.h(), &d.duty1, &d.duty2));
  return d;
}

void Reader::SetDuty(uint8_t duty1, uint32_t duty2) {
  UHF_OP("SetDuty");
  op.Check(op.engine().SetDuty(op.h(), duty1, duty2));
}

uint16_t Reader::GetSleepTime() {
  UHF_OP("GetSleepTime");
  uint16_t v = 0;
  op.Check(op.engine().GetSleepTime(op.h(), &v));
  return v;
}

void Reader::SetSleepTime(uint16_t sleepTime, uint8_t extra) {
  UHF_OP("SetSleepTime");
  op.Check(op.engine().SetSleepTime(op.h(), sleepTime, extra));
}

// regs is request and answer in one: its size tells how many registers to transfer, and the engine
// works in the same bytes. The caller therefore sizes and fills it before the call.
void Reader::GetRFIcReg(std::vector<uint8_t>& regs) {
  UHF_OP("GetRFIcReg");
  // The count is passed as a single byte: 256 would be narrowed to 0 by the cast below.
  if (regs.empty() || regs.size() > 255) op.Fail(UHF_RFID_ERR_PARAM, "1 to 255 registers");
  op.Check(op.engine().GetRFIcReg(op.h(), regs.data(), static_cast<uint8_t>(regs.size())));
}

void Reader::SetRFIcReg(const std::vector<uint8_t>& regs) {
  UHF_OP("SetRFIcReg");
  if (regs.empty() || regs.size() > 255) op.Fail(UHF_RFID_ERR_PARAM, "1 to 255 registers");
  // The copy gives the engine a writable buffer and leaves the caller's const vector untouched.
  std::vector<uint8_t> copy = regs;
  op.Check(op.engine().SetRFIcReg(op.h(), copy.data(), static_cast<uint8_t>(copy.size())));
}

NetworkInfo Reader::GetNetworkInfo() {
  UHF_OP("GetNetworkInfo");
  NetworkInfo n;
  op.Check(op.engine().GetNetworkInfo(op.h(), &n.ip1, &n.ip2, &n.ip3, &n.port));
  return n;
}

void Reader::SetNetworkInfo(const NetworkInfo& info) {
  UHF_OP("SetNetworkInfo");
  op.Check(op.engine().SetNetworkInfo(op.h(), info.ip1, info.ip2, info.ip3, info.port));
}

QueryConfig Reader::GetQueryConfig(uint8_t selector) {
  UHF_OP("GetQueryConfig");
  QueryConfig cfg{};
  op.Check(op.engine().QueryCfgGet(op.h(), selector, &cfg));
  return cfg;
}

void Reader::SetQueryConfig(uint8_t selector, const QueryConfig& cfg) {
  UHF_OP("SetQueryConfig");
  op.Check(op.engine().QueryCfgSet(op.h(), selector, &cfg));
}

SelectOrSortConfig Reader::GetSelectOrSort(uint8_t selector) {
  UHF_OP("GetSelectOrSort");
  SelectOrSortConfig cfg{};
  op.Check(op.engine().SelectOrSortGet(op.h(), selector, &cfg));
  return cfg;
}

void Reader::SetSelectOrSort(uint8_t selector, const SelectOrSortConfig& cfg) {
  UHF_OP("SetSelectOrSort");
  // Tested before the engine is called, as maskByteCount says how much of the mask is to be sent.
  // The limit applies to writing; GetSelectOrSort returns the engine's count as it comes.
  if (cfg.maskByteCount > UHF_RFID_SELECT_MASK_WRITE_MAX) {
    op.Fail(UHF_RFID_ERR_PARAM, "mask longer than 31 bytes");
  }
  op.Check(op.engine().SelectOrSortSet(op.h(), selector, &cfg));
}

// ---- Firmware-update primitives -------------------------------------------------

int32_t Reader::UpdateStep(uint8_t action, ByteView data, std::chrono::milliseconds timeout) {
  UHF_OP("UpdateStep");
  const int32_t ms = TimeoutMs(timeout, kMaxTimeout16, "UpdateStep");
  // The length is narrowed to 16 bits below, where 65536 would turn into 0.
  if (data.size > 0xFFFF) op.Fail(UHF_RFID_ERR_PARAM, "more than 65535 bytes");
  // A result that is not negative is a value for the caller and not a plain success flag, hence
  // CheckNegative. The cast of ms needs kMaxTimeout16 to stay within 16 bits.
  return op.CheckNegative(op.engine().Update(op.h(), action, static_cast<uint16_t>(data.size),
                                             data.data, static_cast<uint16_t>(ms)));
}

Reader::UpdateReport Reader::ReceiveUpdateReport(std::chrono::milliseconds timeout) {
  UHF_OP("ReceiveUpdateReport");
  const int32_t ms = TimeoutMs(timeout, kMaxTimeout16, "ReceiveUpdateReport");
  UpdateReport rep;
  op.Check(op.engine().RecvUpdate(op.h(), &rep.length, &rep.result, static_cast<uint16_t>(ms)));
  return rep;
}

// ---- ISO 18000-63 ------------------------------------------------------------------

namespace {

// The argument rules are the exports' (commands/tag_common.h), with their
// reasons; bytes that make no whole word break the word rule too.
void CheckWords(const Reader::Impl::Op& op, ByteView data, size_t maxWords) {
  // Oddness is tested first because the division rounds down: 5 bytes would pass as 2 words and
  // the last byte would be dropped without a word. The byte count is even once this check is
  // passed, so callers may use data.size / 2.
  const char* why = data.size % 2 != 0 ? "data must be whole 16-bit words"
                                       : WordCountProblem(data.size / 2, maxWords);
  if (why != nullptr) {
    op.Fail(UHF_RFID_ERR_PARAM, std::string(why) + " (at most " + std::to_string(maxWords) + ")");
  }
}

void CheckMask(const Reader::Impl::Op& op, uint8_t maskBits, ByteView mask) {
  // Bits are rounded up to whole bytes: 8 bits need 1 byte, 9 bits need (9 + 7) / 8 = 2, and 0
  // bits need none. A longer mask is accepted, as maskBits decides how much of it counts.
  if (mask.size < (maskBits + 7u) / 8u) op.Fail(UHF_RFID_ERR_PARAM, "mask shorter than its bits");
}

void CheckQuery(const Reader::Impl::Op& op, const QueryParams& prm) {
  // The helper returns null when the three fields are in range, otherwise the reason, which
  // becomes the error's detail.
  if (const char* why = QueryFieldsProblem(prm.sel, prm.session, prm.target)) {
    op.Fail(UHF_RFID_ERR_PARAM, why);
  }
}

void CheckTrans(const Reader::Impl::Op& op, ByteView data) {
  if (const char* why = TransDataProblem(data.size)) op.Fail(UHF_RFID_ERR_PARAM, why);
}

}  // namespace

// The tags are collected by separate calls to IsoFetchTag, and IsoInventoryStop ends the run.
// Because the lock is free between these calls, another thread's operation can come in between.
void Reader::IsoInventoryStart(uint8_t option, uint32_t param) {
  UHF_OP("IsoInventoryStart");
  op.Check(op.engine().IsoInventoryContinue(op.h(), option, param));
}

void Reader::IsoInventoryStop(std::chrono::milliseconds timeout) {
  UHF_OP("IsoInventoryStop");
  const int32_t ms = TimeoutMs(timeout, kMaxTimeout16, "IsoInventoryStop");
  op.Check(op.engine().IsoInventoryStop(op.h(), ms));
}

// The lock is held while the engine waits for a record, so operations of other threads on this
// reader may be delayed by up to about the timeout. A wait that ends without a record throws like
// other failures.
TagRead Reader::IsoFetchTag(std::chrono::milliseconds timeout) {
  UHF_OP("IsoFetchTag");
  const int32_t ms = TimeoutMs(timeout, kMaxTimeout16, "IsoFetchTag");
  UHF_RFID_TagUii rec{};
  op.Check(op.engine().IsoGetTagUii(op.h(), &rec, ms));
  return ToTagRead(rec, false);
}

AccessReport Reader::IsoFetchAccessReport(uint16_t cmdCode, std::chrono::milliseconds timeout) {
  UHF_OP("IsoFetchAccessReport");
  const int32_t ms = TimeoutMs(timeout, kMaxTimeout16, "IsoFetchAccessReport");
  uint8_t buffer[256] = {};
  op.Check(op.engine().IsoGetTagResp(op.h(), cmdCode, buffer, ms));
  return DecodeAccessBuffer(buffer);
}

AccessReport Reader::IsoFetchReadReport(std::chrono::milliseconds timeout) {
  UHF_OP("IsoFetchReadReport");
  const int32_t ms = TimeoutMs(timeout, kMaxTimeout16, "IsoFetchReadReport");
  // words is one byte, so at most 255 words arrive, which is 510 bytes and fits in data.
  uint8_t info[256] = {}, data[512] = {}, words = 0;
  op.Check(op.engine().IsoGetReadTagResp(op.h(), info, &words, data, ms));
  AccessReport r = DecodeAccessBuffer(info);
  // The count is in 16-bit words: words = 6 gives 12 bytes. info has the same layout as other
  // access reports, so DecodeAccessBuffer serves for it.
  r.data.assign(data, data + 2 * words);
  return r;
}

// Returns nothing read from the tag: this passes on the request, and the words come back through
// IsoFetchReadReport.
void Reader::IsoReadTag(uint8_t option, const Password& pwd, MemBank bank, uint16_t wordPtr,
                        uint8_t wordCount) {
  UHF_OP("IsoReadTag");
  op.Check(op.engine().IsoReadTag(op.h(), option, Pwd(pwd).data(), static_cast<uint8_t>(bank),
                                  wordPtr, wordCount));
}

void Reader::IsoWriteTag(uint8_t option, const Password& pwd, MemBank bank, uint16_t wordPtr,
                         ByteView data) {
  UHF_OP("IsoWriteTag");
  // Must come before the engine call, whose word count is cast to one byte:
  // UHF_RFID_MAX_WRITE_WORDS has to stay at or below 255 for the cast to keep it.
  CheckWords(op, data, UHF_RFID_MAX_WRITE_WORDS);
  op.Check(op.engine().IsoWriteTag(op.h(), option, pwd.data(), static_cast<uint8_t>(bank), wordPtr,
                                   static_cast<uint8_t>(data.size / 2), data.data));
}

void Reader::IsoLockTag(const Password& pwd, uint8_t lock1, uint8_t lock2) {
  UHF_OP("IsoLockTag");
  op.Check(op.engine().IsoLockTag(op.h(), pwd.data(), lock1, lock2));
}

void Reader::IsoKillTag(const Password& killPwd) {
  UHF_OP("IsoKillTag");
  op.Check(op.engine().IsoKillTag(op.h(), killPwd.data()));
}

BlockResult Reader::IsoBlockWrite(uint8_t option, const Password& pwd, MemBank bank,
                                  uint16_t wordPtr, ByteView data) {
  UHF_OP("IsoBlockWrite");
  CheckWords(op, data, UHF_RFID_MAX_BLOCK_WRITE_WORDS);
  // Goes in as the number of words to write and is passed by address, so the BlockResult holds the
  // engine's count and not merely the caller's.
  uint16_t count = static_cast<uint16_t>(data.size / 2);
  op.Check(op.engine().IsoBlockWriteTag(op.h(), option, pwd.data(), static_cast<uint8_t>(bank),
                                        wordPtr, &count, data.data));
  return BlockResult{count};
}

BlockResult Reader::IsoBlockErase(uint8_t option, const Password& pwd, MemBank bank,
                                  uint16_t wordPtr, uint16_t wordCount) {
  UHF_OP("IsoBlockErase");
  // There is no data here for CheckWords to measure, so the empty request is refused on its own.
  if (wordCount == 0) op.Fail(UHF_RFID_ERR_PARAM, "a count of 0 words");
  uint16_t count = wordCount;
  op.Check(op.engine().IsoBlockEraseTag(op.h(), option, pwd.data(), static_cast<uint8_t>(bank),
                                        wordPtr, &count));
  return BlockResult{count};
}

PermalockResult Reader::IsoBlockPermalock(const Password& pwd, bool permalock, MemBank bank,
                                          uint16_t blockPtr, uint8_t blockRange, ByteView mask,
                                          uint8_t capacity) {
  UHF_OP("IsoBlockPermalock");
  UHF_RFID_PermalockPrm prm{};
  prm.readLock = permalock ? 1 : 0;
  prm.memBank = static_cast<uint8_t>(bank);
  prm.blockPtr = blockPtr;
  prm.blockRange = blockRange;
  // The mask matters when blocks are to be locked. For a read of the lock state it is not looked
  // at, and prm.mask keeps the zeros it was initialised with.
  if (permalock) {
    // The range is bounded before the copy, because it sets the copy's length: two bytes for each
    // unit of range, so 2 needs 4 bytes and the maximum of 123 needs 246.
    if (blockRange > UHF_RFID_MAX_PERMALOCK_RANGE) op.Fail(UHF_RFID_ERR_PARAM, "range above 123");
    if (mask.size < 2u * blockRange) op.Fail(UHF_RFID_ERR_PARAM, "mask shorter than 2 * range");
    std::memcpy(prm.mask, mask.data, 2u * blockRange);
  }
  PermalockResult result;
  uint8_t bits[256] = {};
  // In: the room the caller allows. Out: the count the engine reports.
  result.count = capacity;
  op.Check(op.engine().IsoBlockPermalock(op.h(), pwd.data(), &prm, &result.count, bits));
  // [status, tag error, count, data...]
  const uint8_t n = op.engine().ReplyLength();
  // The size comes from the reply's length less its three leading bytes, not from result.count: a
  // 7-byte reply gives 4 bytes. A reply shorter than 3 gives none, where the bare subtraction
  // would go negative and make an invalid range.
  result.bits.assign(bits, bits + (n >= 3 ? n - 3 : 0));
  return result;
}

void Reader::IsoMSAuth() {
  UHF_OP("IsoMSAuth");
  op.Check(op.engine().IsoMSAuth(op.h()));
}

void Reader::IsoSetSelect(const IsoSelectParams& prm) {
  UHF_OP("IsoSetSelect");
  op.Check(op.engine().IsoSetSelectPRM(op.h(), &prm));
}

IsoSelectParams Reader::IsoGetSelect() {
  UHF_OP("IsoGetSelect");
  IsoSelectParams prm{};
  op.Check(op.engine().IsoGetSelectPRM(op.h(), &prm));
  return prm;
}

void Reader::IsoSetSelectMask(uint16_t maskPtr, uint8_t maskBits, ByteView mask) {
  UHF_OP("IsoSetSelectMask");
  // Passing this guarantees that mask holds the bytes that maskBits calls for.
  CheckMask(op, maskBits, mask);
  op.Check(op.engine().IsoSetSelectMask(op.h(), maskPtr, maskBits, mask.data));
}

void Reader::IsoSetQuery(const QueryParams& prm) {
  UHF_OP("IsoSetQuery");
  CheckQuery(op, prm);
  op.Check(op.engine().IsoSetQueryPRM(op.h(), &prm));
}

QueryParams Reader::IsoGetQuery() {
  UHF_OP("IsoGetQuery");
  QueryParams prm{};
  op.Check(op.engine().IsoGetQueryPRM(op.h(), &prm));
  return prm;
}

void Reader::IsoSetRFParam(uint8_t id, uint8_t value) {
  UHF_OP("IsoSetRFParam");
  op.Check(op.engine().IsoSetRFParam(op.h(), id, value));
}

uint8_t Reader::IsoGetRFParam(uint8_t id) {
  UHF_OP("IsoGetRFParam");
  uint8_t v = 0;
  op.Check(op.engine().IsoGetRFParam(op.h(), id, &v));
  return v;
}

void Reader::IsoSetCoil(uint8_t coil1, uint8_t coil2) {
  UHF_OP("IsoSetCoil");
  op.Check(op.engine().IsoSetCoilPRM(op.h(), coil1, coil2));
}

BytePair Reader::IsoGetCoil() {
  UHF_OP("IsoGetCoil");
  BytePair p;
  op.Check(op.engine().IsoGetCoilPRM(op.h(), &p.first, &p.second));
  return p;
}

Sparm Reader::IsoSparm() {
  UHF_OP("IsoSparm");
  Sparm s;
  op.Check(op.engine().IsoSparm(op.h(), s.block1.data(), s.block2.data()));
  return s;
}

void Reader::IsoSaveSettings() {
  UHF_OP("IsoSaveSettings");
  op.Check(op.engine().IsoSaveSetting(op.h()));
}

TransResult Reader::IsoTestTrans(uint8_t byte1, uint8_t byte2, uint16_t word, ByteView data) {
  UHF_OP("IsoTestTrans");
  CheckTrans(op, data);
  TransResult t;
  t.word = word;
  uint8_t reply[256] = {};
  // An empty ByteView may have a null pointer. The engine is then given the address of a real byte
  // together with a size of 0.
  static const uint8_t kNone = 0;
  // t.word is passed by address: it carries the caller's word in and holds whatever the engine
  // left there afterwards.
  op.Check(op.engine().IsoTestTrans(op.h(), byte1, byte2, static_cast<uint16_t>(data.size),
                                    data.data ? data.data : &kNone, &t.word, reply));
  const uint8_t n = op.engine().ReplyLength();
  // Three bytes of the reply come before the data, so a 10-byte reply yields 7; a reply below 3
  // bytes yields an empty vector.
  t.data.assign(reply, reply + (n >= 3 ? n - 3 : 0));
  return t;
}

// ---- GB --------------------------------------------------------------------------

void Reader::GbInventoryStart(uint8_t option, uint32_t param) {
  UHF_OP("GbInventoryStart");
  op.Check(op.engine().GbInventoryContinue(op.h(), option, param));
}

void Reader::GbInventoryStop(std::chrono::milliseconds timeout) {
  UHF_OP("GbInventoryStop");
  const int32_t ms = TimeoutMs(timeout, kMaxTimeout16, "GbInventoryStop");
  op.Check(op.engine().GbInventoryStop(op.h(), ms));
}

TagRead Reader::GbFetchTag(std::chrono::milliseconds timeout) {
  UHF_OP("GbFetchTag");
  const int32_t ms = TimeoutMs(timeout, kMaxTimeout16, "GbFetchTag");
  UHF_RFID_TagUii rec{};
  op.Check(op.engine().GbGetTagUii(op.h(), &rec, ms));
  // true marks the record as a GB tag; the record has the same type as an ISO one and is converted
  // by the same function.
  return ToTagRead(rec, true);
}

AccessReport Reader::GbFetchAccessReport(uint16_t cmdCode, std::chrono::milliseconds timeout) {
  UHF_OP("GbFetchAccessReport");
  const int32_t ms = TimeoutMs(timeout, kMaxTimeout16, "GbFetchAccessReport");
  uint8_t buffer[256] = {};
  op.Check(op.engine().GbGetTagResp(op.h(), cmdCode, buffer, ms));
  return DecodeAccessBuffer(buffer);
}

AccessReport Reader::GbFetchReadReport(std::chrono::milliseconds timeout) {
  UHF_OP("GbFetchReadReport");
  const int32_t ms = TimeoutMs(timeout, kMaxTimeout16, "GbFetchReadReport");
  uint8_t info[256] = {}, data[512] = {}, words = 0;
  op.Check(op.engine().GbGetReadTagResp(op.h(), info, &words, data, ms));
  AccessReport r = DecodeAccessBuffer(info);
  // Two bytes per word, as in the ISO report.
  r.data.assign(data, data + 2 * words);
  return r;
}

// Like the ISO read, this returns no tag data; GbFetchReadReport delivers it.
void Reader::GbReadTag(uint8_t option, const Password& pwd, MemBank bank, uint16_t wordPtr,
                       uint8_t wordCount) {
  UHF_OP("GbReadTag");
  op.Check(op.engine().GbReadTag(op.h(), option, pwd.data(), static_cast<uint8_t>(bank), wordPtr,
                                 wordCount));
}

void Reader::GbWriteTag(uint8_t option, const Password& pwd, MemBank bank, uint16_t wordPtr,
                        ByteView data) {
  UHF_OP("GbWriteTag");
  // Guards the one-byte word count below and rejects an odd number of bytes.
  CheckWords(op, data, UHF_RFID_MAX_WRITE_WORDS);
  op.Check(op.engine().GbWriteTag(op.h(), option, pwd.data(), static_cast<uint8_t>(bank), wordPtr,
                                  static_cast<uint8_t>(data.size / 2), data.data));
}

void Reader::GbEraseTag(uint8_t option, const Password& pwd, MemBank bank, uint16_t wordPtr,
                        uint8_t wordCount) {
  UHF_OP("GbEraseTag");
  op.Check(op.engine().GbEraseTag(op.h(), option, pwd.data(), static_cast<uint8_t>(bank), wordPtr,
                                  wordCount));
}

void Reader::GbLockTag(const Password& pwd, uint8_t lock1, uint8_t lock2, uint8_t lock3) {
  UHF_OP("GbLockTag");
  op.Check(op.engine().GbLockTag(op.h(), pwd.data(), lock1, lock2, lock3));
}

void Reader::GbKillTag(const Password& killPwd) {
  UHF_OP("GbKillTag");
  op.Check(op.engine().GbKillTag(op.h(), killPwd.data()));
}

void Reader::GbMSAuth() {
  UHF_OP("GbMSAuth");
  op.Check(op.engine().GbMSAuth(op.h()));
}

void Reader::GbSetSort(const GbSortParams& prm) {
  UHF_OP("GbSetSort");
  // Both bounds are inclusive, and the fields are tested before prm is handed to the engine.
  if (prm.target > 4 || prm.rule > 3) op.Fail(UHF_RFID_ERR_PARAM, "target 0 to 4, rule 0 to 3");
  op.Check(op.engine().GbSetSortPRM(op.h(), &prm));
}

GbSortParams Reader::GbGetSort() {
  UHF_OP("GbGetSort");
  GbSortParams prm{};
  op.Check(op.engine().GbGetSortPRM(op.h(), &prm));
  return prm;
}

void Reader::GbSetSortMask(uint16_t maskPtr, uint8_t maskBits, ByteView mask) {
  UHF_OP("GbSetSortMask");
  CheckMask(op, maskBits, mask);
  static const uint8_t kNone = 0;
  // CheckMask lets an empty mask through only with 0 bits. Its pointer may be null, so kNone
  // supplies an address.
  op.Check(op.engine().GbSetSortMask(op.h(), maskPtr, maskBits, mask.data ? mask.data : &kNone));
}

void Reader::GbSetQuery(const QueryParams& prm) {
  UHF_OP("GbSetQuery");
  CheckQuery(op, prm);
  op.Check(op.engine().GbSetQueryPRM(op.h(), &prm));
}

QueryParams Reader::GbGetQuery() {
  UHF_OP("GbGetQuery");
  QueryParams prm{};
  op.Check(op.engine().GbGetQueryPRM(op.h(), &prm));
  return prm;
}

void Reader::GbSetRFParam(const GbRfParams& rf) {
  UHF_OP("GbSetRFParam");
  op.Check(op.engine().GbSetRFParam(op.h(), &rf));
}

GbRfParams Reader::GbGetRFParam() {
  UHF_OP("GbGetRFParam");
  GbRfParams rf{};
  op.Check(op.engine().GbGetRFParam(op.h(), &rf));
  return rf;
}

void Reader::GbSetCoil(uint8_t coil1, uint8_t coil2, uint8_t coil3) {
  UHF_OP("GbSetCoil");
  op.Check(op.engine().GbSetCoilPRM(op.h(), coil1, coil2, coil3));
}

ByteTriple Reader::GbGetCoil() {
  UHF_OP("GbGetCoil");
  ByteTriple t;
  op.Check(op.engine().GbGetCoilPRM(op.h(), &t.first, &t.second, &t.third));
  return t;
}

Sparm Reader::GbSparm() {
  UHF_OP("GbSparm");
  Sparm s;
  op.Check(op.engine().GbSparm(op.h(), s.block1.data(), s.block2.data()));
  return s;
}

void Reader::GbSaveSettings() {
  UHF_OP("GbSaveSettings");
  op.Check(op.engine().GbSaveSetting(op.h()));
}

TransResult Reader::GbTestTrans(uint8_t byte1, uint8_t byte2, uint16_t word, ByteView data) {
  UHF_OP("GbTestTrans");
  CheckTrans(op, data);
  TransResult t;
  t.word = word;
  uint8_t reply[256] = {};
  static const uint8_t kNone = 0;
  op.Check(op.engine().GbTestTrans(op.h(), byte1, byte2, static_cast<uint16_t>(data.size),
                                   data.data ? data.data : &kNone, &t.word, reply));
  const uint8_t n = op.engine().ReplyLength();
  // The same three leading bytes as in IsoTestTrans are left out of the size.
  t.data.assign(reply, reply + (n >= 3 ? n - 3 : 0));
  return t;
}

// ---- CP procedures ------------------------------------------------------------------

void Reader::CpInit() {
  UHF_OP("CpInit");
  op.Check(op.engine().CpInit(op.h()));
}

CpSensResult Reader::CpSensTest(uint8_t kind, const CpSensParams& param) {
  UHF_OP("CpSensTest");
  if (kind > 2) op.Fail(UHF_RFID_ERR_PARAM, "kind 0 to 2");
  // Zeroed first, so a field that the engine does not fill for this kind reads as 0.
  CpSensResult result{};
  op.Check(op.engine().CpSensTest(op.h(), kind, &param, &result));
  return result;
}

std::vector<uint8_t> Reader::CpQuery(uint8_t kind, uint8_t arg1, const CpQueryParams& param,
                                     uint8_t arg2, uint8_t arg3, uint8_t arg4) {
  UHF_OP("CpQuery");
  if (kind > 2) op.Fail(UHF_RFID_ERR_PARAM, "kind 0 to 2");
  // The answer's size depends on the kind: 3 bytes for 0 and 5 for 1 and 2. The vector is made
  // exactly that long and the engine is told the same length, so the two must change together.
  const uint8_t length = kind == 0 ? 3 : 5;
  std::vector<uint8_t> result(length);
  op.Check(op.engine().CpQuery(op.h(), kind, arg1, &param, arg2, arg3, arg4, length,
                               result.data()));
  return result;
}

void Reader::CpManualSjc(const std::array<uint8_t, 4>& param) {
  UHF_OP("CpManualSjc");
  op.Check(op.engine().CpManuSJC(op.h(), param.data()));
}

void Reader::CpAutoSjc(const std::array<uint8_t, 4>& param) {
  UHF_OP("CpAutoSjc");
  op.Check(op.engine().CpAutoSJC(op.h(), param.data()));
}

std::vector<uint8_t> Reader::CpFetchSjc(uint8_t kind, std::chrono::milliseconds timeout) {
  UHF_OP("CpFetchSjc");
  if (kind > 1) op.Fail(UHF_RFID_ERR_PARAM, "kind 0 or 1");
  const int32_t ms = TimeoutMs(timeout, kMaxTimeout32, "CpFetchSjc");
  uint8_t data[256] = {};
  op.Check(op.engine().CpGetSJCData(op.h(), kind, data, ms));
  // The second byte counts what follows the first two, and those two are returned as well: data[1]
  // = 4 gives a vector of 6 bytes.
  return std::vector<uint8_t>(data, data + 2 + data[1]);
}

// ---- Test and diagnostics -------------------------------------------------------------

void Reader::SetWatchCR(uint16_t value) {
  UHF_OP("SetWatchCR");
  op.Check(op.engine().SetWatchCR(op.h(), value));
}

void Reader::SwitchWatchCR(uint16_t value, bool on) {
  UHF_OP("SwitchWatchCR");
  op.Check(op.engine().SwitchWatchCR(op.h(), value, on ? 1 : 0));
}

void Reader::SetWatchInt(uint16_t value) {
  UHF_OP("SetWatchInt");
  op.Check(op.engine().SetWatchInt(op.h(), value));
}

void Reader::SwitchWatchInt(bool on) {
  UHF_OP("SwitchWatchInt");
  op.Check(op.engine().SwitchWatchInt(op.h(), on ? 1 : 0));
}

void Reader::SetWatchFifo(uint16_t value) {
  UHF_OP("SetWatchFifo");
  op.Check(op.engine().SetWatchFifo(op.h(), value));
}

void Reader::SwitchWatchFifo(bool on) {
  UHF_OP("SwitchWatchFifo");
  op.Check(op.engine().SwitchWatchFifo(op.h(), on ? 1 : 0));
}

void Reader::SetLogLen(uint16_t length) {
  UHF_OP("SetLogLen");
  op.Check(op.engine().SetLogLen(op.h(), length));
}

void Reader::EnterShell() {
  UHF_OP("EnterShell");
  op.Check(op.engine().EnterShell(op.h()));
}

LogRead Reader::ReadCRLog(uint8_t capacity) {
  UHF_OP("ReadCRLog");
  // 62 is also the size of the local array below, which the engine fills; raising one without the
  // other would let it be told of room that is not there.
  if (capacity > 62) op.Fail(UHF_RFID_ERR_PARAM, "capacity above 62 entries");
  LogRead log;
  CrLogEntry entries[62] = {};
  // In: the room in entries. Out: how many the engine stored, which sets the size of the result.
  uint8_t count = capacity;
  op.Check(op.engine().ReadCRLog(op.h(), &log.head, &count, entries));
  log.entries.assign(entries, entries + count);
  return log;
}

IntStatusRead Reader::ReadIntStatus(uint8_t capacity) {
  UHF_OP("ReadIntStatus");
  // Tied to the 62 elements of the array below, as in ReadCRLog.
  if (capacity > 62) op.Fail(UHF_RFID_ERR_PARAM, "capacity above 62 entries");
  IntStatusRead st;
  IntStatusEntry entries[62] = {};
  uint8_t count = capacity;
  op.Check(op.engine().ReadIntStatus(op.h(), &st.head, &count, entries));
  st.entries.assign(entries, entries + count);
  return st;
}

FifoRead Reader::ReadFifo(uint8_t capacity) {
  UHF_OP("ReadFifo");
  FifoRead f;
  uint8_t data[256] = {};
  // No check is needed: a uint8_t capacity is at most 255 and data holds 256 bytes. The engine
  // replaces length by the number of bytes it delivered.
  uint8_t length = capacity;
  op.Check(op.engine().ReadFifo(op.h(), f.head.data(), &length, data));
  f.data.assign(data, data + length);
  return f;
}

void Reader::StartLogRead() {
  UHF_OP("StartLogRead");
  op.Check(op.engine().ReadLog(op.h()));
}

// StartLogRead makes the request and this collects one answer to it. An answer of length 0 gives
// an empty vector and not an error.
std::vector<uint8_t> Reader::FetchLog(std::chrono::milliseconds timeout) {
  UHF_OP("FetchLog");
  const int32_t ms = TimeoutMs(timeout, kMaxTimeout16, "FetchLog");
  uint8_t data[256] = {};
  uint8_t length = 0;
  op.Check(op.engine().GetReadLogResp(op.h(), &length, data, ms));
  return std::vector<uint8_t>(data, data + length);
}

RegAccessResult Reader::BatchRegs(const std::vector<RegAccessEntry>& entries) {
  UHF_OP("BatchRegs");
  // The number of entries is passed as one byte, so 256 would reach the engine as 0.
  if (entries.empty() || entries.size() > 255) op.Fail(UHF_RFID_ERR_PARAM, "1 to 255 entries");
  RegAccessResult result{};
  op.Check(op.engine().BatchReadWriteRegs(op.h(), static_cast<uint8_t>(entries.size()),
                                          entries.data(), &result));
  return result;
}

void Reader::SwitchSelect(uint8_t value) {
  UHF_OP("SwitchSelect");
  op.Check(op.engine().SwitchSelect(op.h(), value));
}

void Reader::ContinueSendData(std::chrono::milliseconds duration, uint8_t byte1, uint8_t byte2) {
  UHF_OP("ContinueSendData");
  // Here the time is an argument of the command rather than a wait for a reply, but it has the
  // same range and goes through the same check. It is narrowed to 16 bits below.
  const int32_t ms = TimeoutMs(duration, kMaxTimeout16, "ContinueSendData");
  op.Check(op.engine().ContinueSendData(op.h(), static_cast<uint16_t>(ms), byte1, byte2));
}

void Reader::Test1(ByteView data) {
  UHF_OP("Test1");
  if (data.size > 255) op.Fail(UHF_RFID_ERR_PARAM, "more than 255 bytes");
  // Test1 accepts empty data, whose pointer may be null; the engine then gets this byte's address
  // and a size of 0.
  static const uint8_t kNone = 0;
  op.Check(op.engine().Test1(op.h(), static_cast<uint8_t>(data.size),
                             data.data ? data.data : &kNone));
}

std::vector<uint8_t> Reader::Test2(ByteView data, uint8_t capacity) {
  UHF_OP("Test2");
  if (data.size > 255) op.Fail(UHF_RFID_ERR_PARAM, "more than 255 bytes");
  static const uint8_t kNone = 0;
  uint8_t reply[256] = {};
  // Starts as the caller's capacity, at most 255 and so within reply, and comes back as the number
  // of bytes to return.
  uint8_t room = capacity;
  op.Check(op.engine().Test2(op.h(), static_cast<uint8_t>(data.size),
                             data.data ? data.data : &kNone, &room, reply));
  return std::vector<uint8_t>(reply, reply + room);
}

uint8_t Reader::TestTxPower(uint8_t arg, std::chrono::milliseconds timeout) {
  UHF_OP("TestTxPower");
  // The 32-bit limit applies because ms is passed on without being narrowed, unlike the calls that
  // cast it to uint16_t.
  const int32_t ms = TimeoutMs(timeout, kMaxTimeout32, "TestTxPower");
  uint8_t v = 0;
  op.Check(op.engine().TestTxPower(op.h(), arg, ms, &v));
  return v;
}

SjcBytes Reader::TestSJC(std::chrono::milliseconds timeout) {
  UHF_OP("TestSJC");
  const int32_t ms = TimeoutMs(timeout, kMaxTimeout32, "TestSJC");
  SjcBytes s;
  op.Check(op.engine().TestSJC(op.h(), ms, &s.bytes[0], &s.bytes[1], &s.bytes[2], &s.bytes[3]));
  return s;
}

void Reader::TestFreqCfg(uint32_t freq, std::chrono::milliseconds timeout) {
  UHF_OP("TestFreqCfg");
  const int32_t ms = TimeoutMs(timeout, kMaxTimeout32, "TestFreqCfg");
  op.Check(op.engine().TestFreqCfg(op.h(), freq, ms));
}

uint16_t Reader::TestBlPower(uint8_t arg, std::chrono::milliseconds timeout) {
  UHF_OP("TestBlPower");
  const int32_t ms = TimeoutMs(timeout, kMaxTimeout32, "TestBlPower");
  uint16_t v = 0;
  op.Check(op.engine().TestBlPower(op.h(), arg, ms, &v));
  return v;
}

// The path is converted by hand and checked on the way, so a malformed one is refused before the
// test starts. The operation's lock is already held during the conversion.
void Reader::TestSensitivity(uint8_t mode, uint32_t parameter, std::chrono::milliseconds timeout,
                             const std::string& path) {
  UHF_OP("TestSensitivity");
  const int32_t ms = TimeoutMs(timeout, kMaxTimeout32, "TestSensitivity");
  // UTF-8 to the zero-terminated UTF-16 the engine takes.
  std::u16string wide;
  // i moves by whole characters at the end of the body, so it stands on a lead byte at the start
  // of each pass. An empty path skips the loop and reaches the engine as a lone terminator.
  for (size_t i = 0; i < path.size();) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    uint32_t cp = 0;
    size_t extra = 0;
    // The engine's path ends at its first zero: one inside would name
    // another file than the caller's.
    if (c == 0) op.Fail(UHF_RFID_ERR_PARAM, "the path holds a zero byte");
    // The lead byte's high bits give the number of bytes that follow, and its low bits start the
    // code point. For C3 A9: C3 gives cp = 3 and extra = 1, then (3 << 6) | 0x29 = 0xE9.
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F, extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F, extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07, extra = 3;
    } else {
      // Reached by a continuation byte (0x80 to 0xBF) in lead position and by 0xF8 and above.
      op.Fail(UHF_RFID_ERR_PARAM, "the path is not UTF-8");
    }
    // Keeps the loop below inside the string: a path whose last byte is C3 has i + 1 equal to its
    // size and is refused before the missing byte is read.
    if (extra > 0 && i + extra >= path.size()) op.Fail(UHF_RFID_ERR_PARAM, "the path is not UTF-8");
    for (size_t k = 1; k <= extra; ++k) {
      const unsigned char cc = static_cast<unsigned char>(path[i + k]);
      // A following byte must have the form 10xxxxxx; its low six bits are appended to cp.
      if ((cc & 0xC0) != 0x80) op.Fail(UHF_RFID_ERR_PARAM, "the path is not UTF-8");
      cp = (cp << 6) | (cc & 0x3F);
    }
    i += extra + 1;
    // Code points above 0xFFFF do not fit one UTF-16 unit and become a surrogate pair. For 0x1F600
    // the remainder is 0xF600: its upper bits, 0x3D, give 0xD83D and its lower ten, 0x200, give
    // 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      wide.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      wide.push_back(static_cast<char16_t>(cp));
    }
  }
  // char16_t and uint16_t are distinct types, so the units are copied into the type the engine's
  // parameter has. The terminator is added afterwards, and path16 lives until the call has
  // returned.
  std::vector<uint16_t> path16(wide.begin(), wide.end());
  path16.push_back(0);
  op.Check(op.engine().TestSensitivity(op.h(), mode, parameter, ms, path16.data()));
}

void Reader::SwitchRfPower(uint8_t on) {
  UHF_OP("SwitchRfPower");
  // The byte is passed on as it is, not reduced to 0 or 1 as in the switches that take a bool.
  op.Check(op.engine().SwitchRfPower(op.h(), on));
}

// ---- Trace ---------------------------------------------------------------------------------

void Reader::SetTrace(TraceCallback callback) {
  if (!impl_) throw Error(UHF_RFID_ERR_HANDLE, "SetTrace: the reader is closed");
  // Taken directly and not through an Op, so a trace can be set on a reader whose link is closed,
  // and a background inventory delays the call instead of having it refused. The lock keeps the
  // callback from being exchanged while another thread's operation is using the engine.
  std::lock_guard<std::recursive_mutex> lock(impl_->mu);
  impl_->trace = std::move(callback);
  // An empty callback clears the sink, which turns tracing off. The callback is stored first, so
  // the engine gets a sink that already has its callback in place.
  impl_->engine.SetTraceSink(impl_->trace ? impl_.get() : nullptr);
}

#undef UHF_OP

}  // namespace uhf
