// The C interface of the reader objects (uhf_rfid/reader_c.h): each
// function runs one operation of uhf::Reader and turns its exception into
// a result code and the reader's last-error line.  No reader policy lives
// here: the inventory loop, the filter, the firmware update and the tag
// error mapping are uhf::Reader's.
#include "uhf_rfid/reader_c.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "uhf_rfid/reader.hpp"

// The handle behind the C interface: one uhf::Reader plus the state that C callers can't get from
// exceptions. It uses three separate locks, so that the last error and the background result can
// be read while a long operation still holds the sequence lock.
struct uhf_reader {
  uhf::Reader reader;
  // Held across the calls that take several steps of the reader (an access
  // on every tag: the command, then its reports), so that no other call on
  // this handle runs between them.  Every call takes it, except the stop,
  // the trace setter and the last-error read.
  std::recursive_mutex sequence;

  // The last failure of each thread on this reader.
  std::mutex errorsMu;
  // Keyed by thread, so that a failure on one thread doesn't replace the text another thread is
  // about to read. An entry stays until the handle is deleted, so the map grows by one for each
  // thread that fails or asks.
  std::map<std::thread::id, std::string> errors;

  // The background inventory: its callbacks and how it ended.
  std::mutex backgroundMu;
  // Written by the end callback of the background inventory and taken by
  // uhf_reader_stop_background_inventory, which sets it back to UHF_RFID_OK. backgroundMu guards
  // it together with the statistics, so that the two belong to the same run.
  int32_t backgroundResult = UHF_RFID_OK;
  uhf_reader_inventory_stats backgroundStats{};

  // Replaces the text of the calling thread. Successful calls don't clear it, so it means
  // something only after a call that returned a failure code.
  void SetError(std::string text) {
    std::lock_guard<std::mutex> lock(errorsMu);
    errors[std::this_thread::get_id()] = std::move(text);
  }
  // The returned pointer lasts until this thread's next failure on this handle replaces the
  // string, or until the handle is closed. A thread with no failure so far gets an empty string,
  // because operator[] creates its entry.
  const char* Error() {
    std::lock_guard<std::mutex> lock(errorsMu);
    return errors[std::this_thread::get_id()].c_str();  // stable: map nodes do not move
  }
};

namespace {

using std::chrono::milliseconds;

// The calling thread's last failure to open a reader.
thread_local std::string t_openError;
// Holds the text that uhf_reader_result_description returns, since C callers receive only a
// pointer and nothing to free.
thread_local std::string t_description;

// The code of an exception, as Reader::Try gives it, and its text.
int32_t Caught(std::string* text) {
  // Rethrows the exception being handled in order to sort it by type. This works only inside a
  // catch block: with no exception in flight, a bare throw ends the program.
  try {
    throw;
  } catch (const uhf::Error& e) {
    *text = e.what();
    // The library's own errors carry their result code, which goes to the caller unchanged.
    return e.code();
  } catch (const std::invalid_argument& e) {
    *text = std::string("invalid argument: ") + e.what();
    // std::invalid_argument derives from std::exception, so this handler must stay ahead of the
    // general one, or bad arguments would be reported as UHF_RFID_ERR_RESPONSE.
    return UHF_RFID_ERR_PARAM;
  } catch (const std::exception& e) {
    *text = e.what();
    return UHF_RFID_ERR_RESPONSE;
  } catch (...) {
    *text = "unknown failure";
    // Catches what doesn't derive from std::exception too, so that it also ends as a code instead
    // of leaving through a C function.
    return UHF_RFID_ERR_RESPONSE;
  }
}

// Runs body(reader) under the handle's sequence lock; a failure becomes
// its code and the reader's last-error line for this thread.
template <typename Body>
int32_t Run(uhf_reader* r, Body&& body) {
  // Without a handle there is nowhere to store a text, so the code is all the caller gets.
  if (r == nullptr) return UHF_RFID_ERR_HANDLE;
  // The mutex is recursive because callbacks run while it is held: a callback that calls back into
  // the same handle on the same thread takes it again instead of deadlocking. Other threads wait
  // here until the whole body is done, including the caller's callbacks.
  std::lock_guard<std::recursive_mutex> lock(r->sequence);
  try {
    body(r->reader);
    return UHF_RFID_OK;
  } catch (...) {
    // Outputs are assigned inside the bodies from the results of reader calls, so when such a call
    // throws, its output keeps the value the caller had there.
    std::string text;
    const int32_t code = Caught(&text);
    r->SetError(text);
    return code;
  }
}

// Reports a bad argument without taking the sequence lock, so the caller gets the answer at once
// even while an inventory occupies the reader. A null handle is tolerated; only the text is
// dropped then.
int32_t Refuse(uhf_reader* r, const std::string& text) {
  if (r != nullptr) r->SetError(text + ": " + uhf::ResultName(UHF_RFID_ERR_PARAM));
  return UHF_RFID_ERR_PARAM;
}

// The reader checks come first, then the pointers a function needs.
#define UHF_NEED(pointer, what)                  \
  if (r == nullptr) return UHF_RFID_ERR_HANDLE; \
  if ((pointer) == nullptr) return Refuse(r, std::string(what) + ": no " #pointer)

// Shared path of the open functions. The failure text goes to the thread's t_openError, because a
// failed open leaves no handle to keep it in; uhf_reader_last_error(NULL) reads it. On success the
// caller owns the handle and gives it back through uhf_reader_close.
int32_t Opened(uhf_reader** out, const std::function<uhf::Reader()>& open) {
  if (out == nullptr) {
    t_openError = "opening a reader: no place for the reader (out is NULL)";
    return UHF_RFID_ERR_PARAM;
  }
  *out = nullptr;
  // *out is already null at this point and is set only after open() succeeded, so a caller never
  // sees a half-opened handle.
  try {
    auto* r = new uhf_reader;
    // The inner try exists only to free the handle when open() throws; the exception then goes on
    // to the outer handler, which turns it into a code.
    try {
      r->reader = open();
    } catch (...) {
      delete r;
      throw;
    }
    *out = r;
    return UHF_RFID_OK;
  } catch (...) {
    return Caught(&t_openError);
  }
}

// Translates the C options field by field, with the _ms fields taken as milliseconds. Zeros pass
// through as they are, with no default put in, which is why callers should start from
// uhf_reader_inventory_defaults.
uhf::InventoryOptions ToOptions(const uhf_reader_inventory_options& o) {
  uhf::InventoryOptions x;
  x.duration = milliseconds(o.duration_ms);
  x.gb = o.gb != 0;
  x.maxReads = o.max_reads;
  x.maxTags = o.max_tags;
  x.silenceLimit = milliseconds(o.silence_limit_ms);
  x.fetchWait = milliseconds(o.fetch_wait_ms);
  x.stopTimeout = milliseconds(o.stop_timeout_ms);
  x.param = o.param;
  x.option = o.option;
  return x;
}

// Narrows a size to 32 bits by saturating instead of wrapping. Where size_t has 64 bits,
// 5000000000 becomes 4294967295, while a plain cast would give 705032704 and look like a real
// count.
uint32_t Count(std::size_t n) { return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n); }

// UHF_READER_END_* are the values of uhf::InventoryEnd.
static_assert(static_cast<int>(uhf::InventoryEnd::kNotStarted) == UHF_READER_END_NOT_STARTED &&
                  static_cast<int>(uhf::InventoryEnd::kCompleted) == UHF_READER_END_COMPLETED &&
                  static_cast<int>(uhf::InventoryEnd::kStartFailed) == UHF_READER_END_START_FAILED &&
                  static_cast<int>(uhf::InventoryEnd::kLinkFailed) == UHF_READER_END_LINK_FAILED &&
                  static_cast<int>(uhf::InventoryEnd::kReaderSilent) == UHF_READER_END_READER_SILENT &&
                  static_cast<int>(uhf::InventoryEnd::kInventoryEnded) ==
                      UHF_READER_END_INVENTORY_ENDED &&
                  static_cast<int>(uhf::InventoryEnd::kFetchFailed) == UHF_READER_END_FETCH_FAILED &&
                  static_cast<int>(uhf::InventoryEnd::kStopFailed) == UHF_READER_END_STOP_FAILED &&
                  static_cast<int>(uhf::InventoryEnd::kCallbackThrew) ==
                      UHF_READER_END_CALLBACK_FAILED,
              "the C interface's end values follow uhf::InventoryEnd");

// A plain cast is enough because the static_assert above ties the two sets of values together.
int32_t EndOf(uhf::InventoryEnd end) { return static_cast<int32_t>(end); }

// Indexed by the end value, so the order must follow uhf::InventoryEnd. The static_assert checks
// the values but not this table: a new end value needs an entry here, a case in EndText and a line
// in the assertion.
constexpr const char* kEndNames[] = {"not_started",   "completed",       "start_failed",
                                     "link_failed",   "reader_silent",   "inventory_ended",
                                     "fetch_failed",  "stop_failed",     "callback_failed"};

// Wording for the last-error line of an inventory, which reads "... inventory on ...: <this text>
// after N reads". The short names for programs are in kEndNames.
const char* EndText(uhf::InventoryEnd end) {
  // There is no default case, so compilers that check enum switches can point out a value that was
  // added but not handled.
  switch (end) {
    case uhf::InventoryEnd::kNotStarted: return "refused before it started";
    case uhf::InventoryEnd::kCompleted: return "completed";
    case uhf::InventoryEnd::kStartFailed: return "the reader did not start it";
    case uhf::InventoryEnd::kLinkFailed: return "the link failed while reports were fetched";
    case uhf::InventoryEnd::kReaderSilent: return "no report, and the reader does not answer";
    case uhf::InventoryEnd::kInventoryEnded:
      return "no report although the reader answers: the inventory ended in the reader";
    case uhf::InventoryEnd::kFetchFailed: return "a report fetch failed";
    case uhf::InventoryEnd::kStopFailed: return "the reader did not confirm the stop";
    case uhf::InventoryEnd::kCallbackThrew: return "a callback failed";
  }
  // Reached only when the value is none of the named enumerators.
  return "?";
}

// Converts the statistics for both the foreground and the background inventory. The result code is
// passed in because it comes from the error_code beside the statistics, not from the statistics
// themselves.
uhf_reader_inventory_stats ToStats(const uhf::InventoryStats& s, int32_t result) {
  uhf_reader_inventory_stats c{};
  c.reads = Count(s.reads);
  c.damaged = Count(s.damaged);
  c.crc_errors = Count(s.crcErrors);
  c.malformed = Count(s.malformed);
  c.status_frames = Count(s.statusFrames);
  c.tags = Count(s.tags);
  c.restarts = Count(s.restarts);
  // A negative time is set to 0 before the cast. Cast directly, -1 would become a huge size_t,
  // which Count would turn into 4294967295 ms.
  c.elapsed_ms = Count(static_cast<std::size_t>(s.elapsed.count() < 0 ? 0 : s.elapsed.count()));
  c.end = EndOf(s.end);
  c.result = result;
  return c;
}

// Copies one tag into a struct of fixed size, so that the C callback gets no pointer into C++
// containers. The struct starts zeroed, so the bytes of uii beyond uii_len are 0.
uhf_reader_tag_read ToRead(const uhf::TagRead& t) {
  uhf_reader_tag_read c{};
  c.pc = t.pc;
  c.rssi = t.rssi;
  c.antenna = t.antenna;
  c.gb = t.gb ? 1 : 0;
  // A UII longer than the C array is cut to the array's size, and uii_len gives the length after
  // the cut.
  c.uii_len = static_cast<uint8_t>(std::min<std::size_t>(t.uii.size(), sizeof c.uii));
  if (c.uii_len > 0) std::memcpy(c.uii, t.uii.data(), c.uii_len);  // a tag may have no UII
  return c;
}

uhf_reader_tag_report ToReport(const uhf::AccessReport& a) {
  uhf_reader_tag_report c{};
  // Copies exactly as many bytes as the C array holds, so uhf::AccessReport::bytes must be at
  // least that long.
  std::memcpy(c.bytes, a.bytes.data(), sizeof c.bytes);
  c.uii_len = static_cast<uint8_t>(std::min<std::size_t>(a.uii.size(), sizeof c.uii));
  if (c.uii_len > 0) std::memcpy(c.uii, a.uii.data(), c.uii_len);
  // The same cut applies to the data read: data_len is what fits in the C array, which can be less
  // than the tag returned.
  c.data_len = static_cast<uint16_t>(std::min<std::size_t>(a.data.size(), sizeof c.data));
  if (c.data_len > 0) std::memcpy(c.data, a.data.data(), c.data_len);
  return c;
}

// ---- Tag access -------------------------------------------------------------

uhf::Password PasswordOf(const uint8_t bytes[4]) {
  return uhf::Password{bytes[0], bytes[1], bytes[2], bytes[3]};
}

// Builds the options for an access by UII. The erase and block commands use only onFilterNotice
// from the result and drop the rest.
uhf::AccessOptions AccessOptionsOf(const uhf_reader_access& a, uhf_reader_notice_fn onNotice,
                                   void* context) {
  uhf::AccessOptions o;
  o.gb = a.gb != 0;
  o.option = a.option;
  // A wait of 0 stands for 500 ms, so a zeroed uhf_reader_access still waits for the tag. EveryTag
  // applies the same rule and must be changed along with this one.
  o.wait = milliseconds(a.wait_ms == 0 ? 500 : a.wait_ms);
  if (onNotice != nullptr) {
    // Captures the callback and its context by value, as the options outlive this function. The
    // message pointer belongs to the notice, so a callback that wants to keep the text must copy
    // it.
    o.onFilterNotice = [onNotice, context](const uhf::FilterNotice& n) {
      onNotice(context, n.message.c_str());
    };
  }
  return o;
}

// The report of the one tag an access by UII reached: the result byte of
// success, its UII and the data read.
uhf_reader_tag_report UiiReport(const uhf_reader_access& a, const std::vector<uint8_t>& data) {
  uhf::AccessReport r;
  // The success byte differs by protocol: 0x00 for GB and 0xFF for ISO. Setting it here lets a
  // callback test a report in the same way whether it came from one named tag or from an access on
  // every tag.
  r.bytes[0] = a.gb != 0 ? 0x00 : 0xFF;
  r.uii.assign(a.uii, a.uii + a.uii_len);
  r.data = data;
  return ToReport(r);
}

// An access on every tag: the command, then every report to onReport.
template <typename Send>
void EveryTag(uhf::Reader& reader, const uhf_reader_access& a, uint16_t isoCode,
              uint16_t gbCode, bool read, uhf_reader_report_fn onReport, void* context,
              Send&& send) {
  // If the command throws, no report is waited for and the exception goes on to Run.
  send();
  const milliseconds wait(a.wait_ms == 0 ? 500 : a.wait_ms);
  // All reports are gathered before the first callback runs, so a slow callback doesn't use up the
  // waiting time.
  const std::vector<uhf::AccessReport> reports =
      read ? reader.CollectReadReports(a.gb != 0, wait)
           : reader.CollectAccessReports(a.gb != 0, a.gb != 0 ? gbCode : isoCode, wait);
  // The check comes after collecting, so the reports are taken in even when nobody wants them, and
  // failures while collecting still reach the caller.
  if (onReport == nullptr) return;
  // An empty list gives no callback and is no failure here: with no tag in the field the call can
  // return UHF_RFID_OK, so callers who need to know must count the reports.
  for (const uhf::AccessReport& report : reports) {
    const uhf_reader_tag_report c = ToReport(report);
    onReport(context, &c);
  }
}

}  // namespace

extern "C" {

// ---- Opening, closing, errors ------------------------------------------------

int32_t uhf_reader_open_tcp(uhf_reader** out, const char* host, uint16_t port,
                            uint32_t timeout_ms) {
  // Checked before the std::string is built, since constructing one from a null pointer is
  // undefined. Opened never runs on this path, so *out is cleared here as well.
  if (host == nullptr) {
    if (out != nullptr) *out = nullptr;
    t_openError = "connecting over TCP: no host: UHF_RFID_ERR_PARAM";
    return UHF_RFID_ERR_PARAM;
  }
  const std::string h = host;
  // The lambda refers to locals of this function, which works because Opened calls it before
  // returning.
  return Opened(out, [&] { return uhf::Reader::Tcp(h, port, milliseconds(timeout_ms)); });
}

int32_t uhf_reader_open_serial(uhf_reader** out, const char* name_or_path) {
  if (name_or_path == nullptr) {
    if (out != nullptr) *out = nullptr;
    t_openError = "opening a serial port: no name: UHF_RFID_ERR_PARAM";
    return UHF_RFID_ERR_PARAM;
  }
  const std::string n = name_or_path;
  return Opened(out, [&] { return uhf::Reader::Serial(n); });
}

// Accepts null and does nothing. The handle and the error texts obtained from it are gone
// afterwards, so no other thread may still be in a call on it, waiting for its lock or about to
// use it.
void uhf_reader_close(uhf_reader* reader) {
  if (reader == nullptr) return;
  reader->reader.Close();
  delete reader;
}

// With a handle, gives the calling thread's last failure on it; with null, the thread's last
// failure to open one. It must be called on the thread that saw the failure, as another thread
// finds its own text or an empty one.
const char* uhf_reader_last_error(uhf_reader* reader) {
  return reader == nullptr ? t_openError.c_str() : reader->Error();
}

const char* uhf_reader_result_name(int32_t code) { return uhf::ResultName(code); }

const char* uhf_reader_end_name(int32_t end) {
  // The table has nine entries, so 0 to 8 give a name; -1 or 9 gives "unknown" instead of reading
  // outside it.
  return end >= 0 && end < static_cast<int32_t>(sizeof kEndNames / sizeof kEndNames[0])
             ? kEndNames[end]
             : "unknown";
}

// The pointer stays valid until the same thread asks for another description. Two descriptions in
// one printf call would therefore share one buffer, so copy the first before asking for the
// second.
const char* uhf_reader_result_description(int32_t code) {
  try {
    t_description = uhf::ResultDescription(code);
  } catch (...) {
    // If building the text throws, the caller gets an empty string and not a null pointer.
    t_description.clear();
  }
  return t_description.c_str();
}

// ---- Information and settings ---------------------------------------------------

int32_t uhf_reader_info(uhf_reader* r, UHF_RFID_DeviceInfo* info) {
  UHF_NEED(info, "Info");
  return Run(r, [&](uhf::Reader& x) { *info = x.Info(); });
}

int32_t uhf_reader_get_state(uhf_reader* r, uint16_t* state) {
  UHF_NEED(state, "GetDeviceState");
  return Run(r, [&](uhf::Reader& x) { *state = x.GetDeviceState(); });
}

int32_t uhf_reader_get_temperature(uhf_reader* r, uint8_t* temp1, uint8_t* temp2) {
  UHF_NEED(temp1, "GetTemperature");
  UHF_NEED(temp2, "GetTemperature");
  return Run(r, [&](uhf::Reader& x) {
    // Both values come from one reader call, and the outputs are written only after it succeeded,
    // so the caller never gets one new value beside one old one.
    const uhf::BytePair p = x.GetTemperature();
    *temp1 = p.first;
    *temp2 = p.second;
  });
}

int32_t uhf_reader_set_temperature(uhf_reader* r, uint8_t temp1, uint8_t temp2) {
  return Run(r, [&](uhf::Reader& x) { x.SetTemperature(temp1, temp2); });
}

int32_t uhf_reader_reboot(uhf_reader* r) {
  return Run(r, [&](uhf::Reader& x) { x.Reboot(); });
}

int32_t uhf_reader_save_settings(uhf_reader* r) {
  return Run(r, [&](uhf::Reader& x) { x.SaveSettings(); });
}

int32_t uhf_reader_restore_settings(uhf_reader* r) {
  return Run(r, [&](uhf::Reader& x) { x.RestoreSettings(); });
}

int32_t uhf_reader_get_rfid_type(uhf_reader* r, uint8_t* type) {
  UHF_NEED(type, "GetRFIDType");
  return Run(r, [&](uhf::Reader& x) { *type = x.GetRFIDType(); });
}

int32_t uhf_reader_set_rfid_type(uhf_reader* r, uint8_t type) {
  return Run(r, [&](uhf::Reader& x) { x.SetRFIDType(type); });
}

int32_t uhf_reader_get_rf_power(uhf_reader* r, uint8_t* power1, uint8_t* power2) {
  UHF_NEED(power1, "GetRFPower");
  UHF_NEED(power2, "GetRFPower");
  return Run(r, [&](uhf::Reader& x) {
    const uhf::BytePair p = x.GetRFPower();
    *power1 = p.first;
    *power2 = p.second;
  });
}

int32_t uhf_reader_set_rf_power(uhf_reader* r, uint8_t power1, uint8_t power2) {
  return Run(r, [&](uhf::Reader& x) { x.SetRFPower(power1, power2); });
}

int32_t uhf_reader_get_freq(uhf_reader* r, UHF_RFID_FreqCfg* cfg) {
  UHF_NEED(cfg, "GetFreq");
  return Run(r, [&](uhf::Reader& x) { *cfg = x.GetFreq(); });
}

int32_t uhf_reader_set_freq(uhf_reader* r, const UHF_RFID_FreqCfg* cfg) {
  UHF_NEED(cfg, "SetFreq");
  return Run(r, [&](uhf::Reader& x) { x.SetFreq(*cfg); });
}

int32_t uhf_reader_get_antenna(uhf_reader* r, uint8_t* antenna) {
  UHF_NEED(antenna, "GetAntenna");
  return Run(r, [&](uhf::Reader& x) { *antenna = x.GetAntenna(); });
}

int32_t uhf_reader_set_antenna(uhf_reader* r, uint8_t antenna, uint8_t* reported) {
  return Run(r, [&](uhf::Reader& x) {
    const uint8_t v = x.SetAntenna(antenna);
    // The value SetAntenna returns is optional for the caller, which is why reported has no null
    // check that refuses the call.
    if (reported != nullptr) *reported = v;
  });
}

int32_t uhf_reader_get_modu(uhf_reader* r, uint8_t* modu) {
  UHF_NEED(modu, "GetModu");
  return Run(r, [&](uhf::Reader& x) { *modu = x.GetModu(); });
}

int32_t uhf_reader_set_modu(uhf_reader* r, uint8_t modu) {
  return Run(r, [&](uhf::Reader& x) { x.SetModu(modu); });
}

int32_t uhf_reader_get_duty(uhf_reader* r, uint8_t* duty1, uint32_t* duty2) {
  UHF_NEED(duty1, "GetDuty");
  UHF_NEED(duty2, "GetDuty");
  return Run(r, [&](uhf::Reader& x) {
    const uhf::Duty d = x.GetDuty();
    *duty1 = d.duty1;
    *duty2 = d.duty2;
  });
}

int32_t uhf_reader_set_duty(uhf_reader* r, uint8_t duty1, uint32_t duty2) {
  return Run(r, [&](uhf::Reader& x) { x.SetDuty(duty1, duty2); });
}

int32_t uhf_reader_get_sleep_time(uhf_reader* r, uint16_t* sleep_time) {
  UHF_NEED(sleep_time, "GetSleepTime");
  return Run(r, [&](uhf::Reader& x) { *sleep_time = x.GetSleepTime(); });
}

int32_t uhf_reader_set_sleep_time(uhf_reader* r, uint16_t sleep_time, uint8_t extra) {
  return Run(r, [&](uhf::Reader& x) { x.SetSleepTime(sleep_time, extra); });
}

int32_t uhf_reader_get_network(uhf_reader* r, uint32_t* ip1, uint32_t* ip2, uint32_t* ip3,
                               uint16_t* port) {
  UHF_NEED(ip1, "GetNetworkInfo");
  UHF_NEED(ip2, "GetNetworkInfo");
  UHF_NEED(ip3, "GetNetworkInfo");
  UHF_NEED(port, "GetNetworkInfo");
  return Run(r, [&](uhf::Reader& x) {
    // Fetched once into a local, so that the three addresses and the port come from the same
    // answer.
    const uhf::NetworkInfo n = x.GetNetworkInfo();
    *ip1 = n.ip1;
    *ip2 = n.ip2;
    *ip3 = n.ip3;
    *port = n.port;
  });
}

int32_t uhf_reader_set_network(uhf_reader* r, uint32_t ip1, uint32_t ip2, uint32_t ip3,
                               uint16_t port) {
  // The four values are sent as one structure. To change only one of them, first read the others
  // with uhf_reader_get_network, because there is no "leave as it is" value here.
  return Run(r, [&](uhf::Reader& x) {
    uhf::NetworkInfo n;
    n.ip1 = ip1;
    n.ip2 = ip2;
    n.ip3 = ip3;
    n.port = port;
    x.SetNetworkInfo(n);
  });
}

int32_t uhf_reader_get_query_config(uhf_reader* r, uint8_t selector, UHF_RFID_QueryCfg* cfg) {
  UHF_NEED(cfg, "GetQueryConfig");
  return Run(r, [&](uhf::Reader& x) { *cfg = x.GetQueryConfig(selector); });
}

int32_t uhf_reader_set_query_config(uhf_reader* r, uint8_t selector,
                                    const UHF_RFID_QueryCfg* cfg) {
  UHF_NEED(cfg, "SetQueryConfig");
  return Run(r, [&](uhf::Reader& x) { x.SetQueryConfig(selector, *cfg); });
}

int32_t uhf_reader_get_select_or_sort(uhf_reader* r, uint8_t selector,
                                      UHF_RFID_SelectOrSortCfg* cfg) {
  UHF_NEED(cfg, "GetSelectOrSort");
  return Run(r, [&](uhf::Reader& x) { *cfg = x.GetSelectOrSort(selector); });
}

int32_t uhf_reader_set_select_or_sort(uhf_reader* r, uint8_t selector,
                                      const UHF_RFID_SelectOrSortCfg* cfg) {
  UHF_NEED(cfg, "SetSelectOrSort");
  return Run(r, [&](uhf::Reader& x) { x.SetSelectOrSort(selector, *cfg); });
}

int32_t uhf_reader_get_query(uhf_reader* r, int gb, UHF_RFID_QueryPrm* prm) {
  UHF_NEED(prm, "GetQuery");
  // gb chooses between the two protocols' query commands; anything other than 0 means GB.
  return Run(r, [&](uhf::Reader& x) { *prm = gb != 0 ? x.GbGetQuery() : x.IsoGetQuery(); });
}

int32_t uhf_reader_set_query(uhf_reader* r, int gb, const UHF_RFID_QueryPrm* prm) {
  UHF_NEED(prm, "SetQuery");
  return Run(r, [&](uhf::Reader& x) {
    if (gb != 0) {
      x.GbSetQuery(*prm);
    } else {
      x.IsoSetQuery(*prm);
    }
  });
}

// ---- Tag access -------------------------------------------------------------------

int32_t uhf_reader_read_tag(uhf_reader* r, const uhf_reader_access* access, uint8_t bank,
                            uint16_t word_ptr, uint8_t word_count, uhf_reader_report_fn on_report,
                            uhf_reader_notice_fn on_filter_notice, void* context) {
  UHF_NEED(access, "read tag");
  // bank is checked before the cast to uhf::MemBank, because the cast itself would accept any
  // byte. word_count needs only the check for 0, as its type ends at 255.
  if (bank > 3 || word_count == 0) return Refuse(r, "read tag: bank 0 to 3, 1 to 255 words");
  const uhf::MemBank b = static_cast<uhf::MemBank>(bank);
  const uhf::Password pwd = PasswordOf(access->password);
  return Run(r, [&](uhf::Reader& x) {
    // The UII length picks the mode for the whole function: above 0, only the tag with that UII is
    // accessed and one report is made up for it; at 0, the command goes to every tag and each
    // report collected is passed on.
    if (access->uii_len > 0) {
      const std::vector<uint8_t> data =
          x.ReadTagData({access->uii, access->uii_len}, b, word_ptr, word_count, pwd,
                        AccessOptionsOf(*access, on_filter_notice, context));
      const uhf_reader_tag_report report = UiiReport(*access, data);
      if (on_report != nullptr) on_report(context, &report);
      return;
    }
    // The codes are 0 because read reports are collected by CollectReadReports, which takes no
    // code.
    EveryTag(x, *access, 0, 0, true, on_report, context, [&] {
      if (access->gb != 0) {
        x.GbReadTag(access->option, pwd, b, word_ptr, word_count);
      } else {
        x.IsoReadTag(access->option, pwd, b, word_ptr, word_count);
      }
    });
  });
}

int32_t uhf_reader_write_tag(uhf_reader* r, const uhf_reader_access* access, uint8_t bank,
                             uint16_t word_ptr, const uint8_t* data, size_t size,
                             uhf_reader_report_fn on_report, uhf_reader_notice_fn on_filter_notice,
                             void* context) {
  // Even a write of size 0 needs a non-null data pointer. The size itself isn't checked here but
  // goes to the reader as it is.
  UHF_NEED(access, "write tag");
  UHF_NEED(data, "write tag");
  if (bank > 3) return Refuse(r, "write tag: bank 0 to 3");
  const uhf::MemBank b = static_cast<uhf::MemBank>(bank);
  const uhf::Password pwd = PasswordOf(access->password);
  const uhf::ByteView bytes{data, size};
  return Run(r, [&](uhf::Reader& x) {
    if (access->uii_len > 0) {
      x.WriteTagData({access->uii, access->uii_len}, b, word_ptr, bytes, pwd,
                     AccessOptionsOf(*access, on_filter_notice, context));
      // A write returns no data, so the report has data_len 0 and carries only the success byte
      // and the UII.
      const uhf_reader_tag_report report = UiiReport(*access, {});
      if (on_report != nullptr) on_report(context, &report);
      return;
    }
    // Reports are collected with code 0x0004 for ISO and 0x003F for GB. These must match the
    // command sent in the lambda, or the collecting call would look for the wrong reports.
    EveryTag(x, *access, 0x0004, 0x003F, false, on_report, context, [&] {
      if (access->gb != 0) {
        x.GbWriteTag(access->option, pwd, b, word_ptr, bytes);
      } else {
        x.IsoWriteTag(access->option, pwd, b, word_ptr, bytes);
      }
    });
  });
}

int32_t uhf_reader_lock_tag(uhf_reader* r, const uhf_reader_access* access, uint8_t lock1,
                            uint8_t lock2, uint8_t lock3, uhf_reader_report_fn on_report,
                            uhf_reader_notice_fn on_filter_notice, void* context) {
  UHF_NEED(access, "lock tag");
  const uhf::Password pwd = PasswordOf(access->password);
  return Run(r, [&](uhf::Reader& x) {
    if (access->uii_len > 0) {
      x.LockTagByUii({access->uii, access->uii_len}, lock1, lock2, lock3, pwd,
                     AccessOptionsOf(*access, on_filter_notice, context));
      const uhf_reader_tag_report report = UiiReport(*access, {});
      if (on_report != nullptr) on_report(context, &report);
      return;
    }
    EveryTag(x, *access, 0x0005, 0x0041, false, on_report, context, [&] {
      if (access->gb != 0) {
        x.GbLockTag(pwd, lock1, lock2, lock3);
      } else {
        // The ISO command takes only two lock bytes, so lock3 has no effect on this path; the
        // access by UII is given all three.
        x.IsoLockTag(pwd, lock1, lock2);
      }
    });
  });
}

int32_t uhf_reader_kill_tag(uhf_reader* r, const uhf_reader_access* access,
                            const uint8_t kill_password[4], uhf_reader_report_fn on_report,
                            uhf_reader_notice_fn on_filter_notice, void* context) {
  UHF_NEED(access, "kill tag");
  UHF_NEED(kill_password, "kill tag");
  // The password sent is the kill_password argument. access->password isn't used by this function,
  // so filling in only that one doesn't supply the kill password.
  const uhf::Password pwd = PasswordOf(kill_password);
  return Run(r, [&](uhf::Reader& x) {
    if (access->uii_len > 0) {
      x.KillTagByUii({access->uii, access->uii_len}, pwd,
                     AccessOptionsOf(*access, on_filter_notice, context));
      const uhf_reader_tag_report report = UiiReport(*access, {});
      if (on_report != nullptr) on_report(context, &report);
      return;
    }
    EveryTag(x, *access, 0x0006, 0x0042, false, on_report, context, [&] {
      if (access->gb != 0) {
        x.GbKillTag(pwd);
      } else {
        x.IsoKillTag(pwd);
      }
    });
  });
}

int32_t uhf_reader_erase_tag(uhf_reader* r, const uhf_reader_access* access, uint8_t bank,
                             uint16_t word_ptr, uint8_t word_count, uhf_reader_report_fn on_report,
                             uhf_reader_notice_fn on_filter_notice, void* context) {
  UHF_NEED(access, "erase tag");
  if (bank > 3 || word_count == 0) return Refuse(r, "erase tag: bank 0 to 3, 1 to 255 words");
  const uhf::MemBank b = static_cast<uhf::MemBank>(bank);
  const uhf::Password pwd = PasswordOf(access->password);
  // Erasing is done with a GB command only, so gb is forced to 1 in a copy. The caller's struct
  // keeps its value, and report collection and tag selection both follow the GB rules whatever the
  // caller set.
  uhf_reader_access gb = *access;
  gb.gb = 1;
  return Run(r, [&](uhf::Reader& x) {
    auto erase = [&] {
      // Both codes are 0x0040, but only the GB one is ever used, because gb.gb is 1.
      EveryTag(x, gb, 0x0040, 0x0040, false, on_report, context,
               [&] { x.GbEraseTag(gb.option, pwd, b, word_ptr, word_count); });
    };
    if (gb.uii_len == 0) return erase();
    // Unlike read, write, lock and kill, an erase by UII runs the ordinary command while the tag
    // is selected, so its reports are those collected from the reader and not one built by
    // UiiReport.
    x.WithTagSelected({gb.uii, gb.uii_len}, true, erase,
                      AccessOptionsOf(gb, on_filter_notice, context).onFilterNotice);
  });
}

}  // extern "C"

namespace {

// Runs body on the tag the access names by UII (ISO filter), or as it is.
int32_t OnOneTag(uhf_reader* r, const uhf_reader_access* access,
                 uhf_reader_notice_fn onNotice, void* context,
                 const std::function<void(uhf::Reader&)>& body) {
  // The block commands exist here for ISO only, so a GB access is refused before anything is sent.
  // The callers have already checked access, which is why it can be read without a test.
  if (access->gb != 0) return Refuse(r, "block access: an ISO 18000-63 command (gb is set)");
  return Run(r, [&](uhf::Reader& x) {
    // Without a UII no filter is set and the command goes out with whatever selection the reader
    // has at the time.
    if (access->uii_len == 0) return body(x);
    x.WithTagSelected({access->uii, access->uii_len}, false, [&] { body(x); },
                      AccessOptionsOf(*access, onNotice, context).onFilterNotice);
  });
}

}  // namespace

extern "C" {

int32_t uhf_reader_block_write(uhf_reader* r, const uhf_reader_access* access, uint8_t bank,
                               uint16_t word_ptr, const uint8_t* data, size_t size,
                               uint16_t* count, uhf_reader_notice_fn on_filter_notice,
                               void* context) {
  UHF_NEED(access, "block write");
  UHF_NEED(data, "block write");
  UHF_NEED(count, "block write");
  if (bank > 3) return Refuse(r, "block write: bank 0 to 3");
  // The outer lambda captures by reference, which is fine because OnOneTag runs it before
  // returning. *count is assigned only when the command succeeds.
  return OnOneTag(r, access, on_filter_notice, context, [&](uhf::Reader& x) {
    *count = x.IsoBlockWrite(access->option, PasswordOf(access->password),
                             static_cast<uhf::MemBank>(bank), word_ptr, {data, size})
                 .count;
  });
}

int32_t uhf_reader_block_erase(uhf_reader* r, const uhf_reader_access* access, uint8_t bank,
                               uint16_t word_ptr, uint16_t word_count, uint16_t* count,
                               uhf_reader_notice_fn on_filter_notice, void* context) {
  UHF_NEED(access, "block erase");
  UHF_NEED(count, "block erase");
  if (bank > 3) return Refuse(r, "block erase: bank 0 to 3");
  // word_count is passed on unchecked, 0 included, unlike in uhf_reader_erase_tag.
  return OnOneTag(r, access, on_filter_notice, context, [&](uhf::Reader& x) {
    *count = x.IsoBlockErase(access->option, PasswordOf(access->password),
                             static_cast<uhf::MemBank>(bank), word_ptr, word_count)
                 .count;
  });
}

// ---- Log and sensitivity test ------------------------------------------------------------

int32_t uhf_reader_set_log_length(uhf_reader* r, uint16_t length) {
  return Run(r, [&](uhf::Reader& x) { x.SetLogLen(length); });
}

int32_t uhf_reader_read_log(uhf_reader* r, uint32_t frame_timeout_ms, uint8_t* buffer,
                            size_t capacity, size_t* length) {
  UHF_NEED(length, "read log");
  *length = 0;
  // A null buffer is accepted with capacity 0. That call copies nothing and returns
  // UHF_RFID_ERR_BUFFER_SMALL if the log holds any bytes, or UHF_RFID_OK if it is empty.
  if (buffer == nullptr && capacity > 0) return Refuse(r, "read log: no buffer");
  if (frame_timeout_ms == 0 || frame_timeout_ms > 65535) {
    return Refuse(r, "read log: a frame timeout of 1 to 65535 ms");
  }
  bool overflow = false;
  const int32_t code = Run(r, [&](uhf::Reader& x) {
    x.StartLogRead();
    // The log has no end mark here: the loop asks for frames until one doesn't arrive in time. The
    // last wait therefore always costs the full frame_timeout_ms, and a timeout that is too short
    // ends the log early with UHF_RFID_OK.
    for (;;) {
      std::vector<uint8_t> frame;
      try {
        frame = x.FetchLog(milliseconds(frame_timeout_ms));
      } catch (const uhf::Error& e) {
        // Only the timeout ends the log normally. Other errors are thrown on to Run, and *length
        // then still tells how many bytes arrived before the failure.
        if (e.code() == UHF_RFID_ERR_TIMEOUT) return;  // the last frame came
        throw;
      }
      // Copies what still fits. With a capacity of 100 and two frames of 64 bytes, the first
      // copies 64 and the second min(64, 100 - 64) = 36, so *length ends at 100 and overflow is
      // set. *length never passes capacity, so the subtraction can't wrap.
      const size_t n = std::min(frame.size(), capacity - *length);
      if (n > 0) std::memcpy(buffer + *length, frame.data(), n);
      *length += n;
      // Reading goes on after the buffer is full, so that the remaining frames are taken off the
      // link and aren't left for the next command to run into.
      overflow = overflow || n < frame.size();
    }
  });
  // A failure from the reader takes precedence over the overflow. On overflow the buffer still
  // holds the first capacity bytes of the log.
  if (code == UHF_RFID_OK && overflow) {
    r->SetError("read log on " + r->reader.Link() + ": the log is longer than " +
                std::to_string(capacity) + " bytes: UHF_RFID_ERR_BUFFER_SMALL");
    return UHF_RFID_ERR_BUFFER_SMALL;
  }
  return code;
}

int32_t uhf_reader_test_sensitivity(uhf_reader* r, uint8_t mode, uint32_t parameter,
                                    uint32_t frame_timeout_ms, const char* path) {
  UHF_NEED(path, "sensitivity test");
  const std::string p = path;
  return Run(r, [&](uhf::Reader& x) {
    x.TestSensitivity(mode, parameter, milliseconds(frame_timeout_ms), p);
  });
}

// ---- Inventory ------------------------------------------------------------------------

void uhf_reader_inventory_defaults(uhf_reader_inventory_options* options) {
  if (options == nullptr) return;
  // The defaults are read from a default-constructed uhf::InventoryOptions, so they follow the C++
  // library without a second list here. Only the three time limits are copied; the other fields
  // are left at zero.
  const uhf::InventoryOptions d;
  *options = uhf_reader_inventory_options{};
  options->silence_limit_ms = static_cast<uint32_t>(d.silenceLimit.count());
  options->fetch_wait_ms = static_cast<uint32_t>(d.fetchWait.count());
  options->stop_timeout_ms = static_cast<uint32_t>(d.stopTimeout.count());
}

int32_t uhf_reader_inventory(uhf_reader* r, const uhf_reader_inventory_options* options,
                             uhf_reader_tag_fn on_tag, void* context,
                             uhf_reader_inventory_stats* stats) {
  // Cleared before the checks, so a refused call leaves zeros and not the statistics of an earlier
  // run.
  if (stats != nullptr) *stats = uhf_reader_inventory_stats{};
  UHF_NEED(options, "inventory");
  UHF_NEED(on_tag, "inventory");
  if (r == nullptr) return UHF_RFID_ERR_HANDLE;
  // Taken directly and not through Run, because this form of Inventory reports failure through an
  // error_code and returns statistics either way. The lock is held for the whole inventory, so
  // other threads' calls that need it wait until the end.
  std::lock_guard<std::recursive_mutex> lock(r->sequence);
  const uhf::InventoryOptions o = ToOptions(*options);
  std::error_code ec;
  const uhf::InventoryStats s = r->reader.Inventory(
      o,
      [&](const uhf::TagRead& t) {
        const uhf_reader_tag_read c = ToRead(t);
        // Any nonzero return from the C callback counts as true. The struct lives on this stack
        // frame, so a callback that keeps a tag must copy it.
        return on_tag(context, &c) != 0;
      },
      ec);
  const int32_t code = ec ? ec.value() : UHF_RFID_OK;
  // Filled in on failure too, so the caller can see how many reads came before the inventory broke
  // off and how it ended.
  if (stats != nullptr) *stats = ToStats(s, code);
  if (code != UHF_RFID_OK) {
    const std::string link = r->reader.Link();
    // Builds one line from the protocol, link, end, read count and code. A GB inventory refused on
    // a closed reader begins "GB inventory on a closed reader: refused before it started after 0
    // reads: ".
    r->SetError(std::string(o.gb ? "GB" : "ISO") + " inventory on " +
                (link.empty() ? "a closed reader" : link) + ": " + EndText(s.end) + " after " +
                std::to_string(s.reads) + " reads: " + uhf::ResultName(code) + " (" +
                std::to_string(code) + "): " + uhf::ResultDescription(code));
  }
  return code;
}

// Doesn't take the sequence lock, because uhf_reader_inventory holds it until it ends: a stop
// waiting for that lock could only run when there was nothing left to stop.
int32_t uhf_reader_stop_inventory(uhf_reader* r) {
  if (r == nullptr) return UHF_RFID_ERR_HANDLE;
  r->reader.StopInventory();
  return UHF_RFID_OK;
}

int32_t uhf_reader_start_background_inventory(uhf_reader* r,
                                              const uhf_reader_inventory_options* options,
                                              uhf_reader_tag_fn on_tag, uhf_reader_end_fn on_end,
                                              void* context) {
  UHF_NEED(options, "background inventory");
  UHF_NEED(on_tag, "background inventory");
  // The options are converted to a copy, so the caller's struct needn't outlive this call. context
  // must stay valid until the inventory has ended, since the callbacks use it later.
  const uhf::InventoryOptions o = ToOptions(*options);
  return Run(r, [&](uhf::Reader& x) {
    {
      // The old result is cleared before the start, since a run that ended at once would otherwise
      // have its result wiped. The lock is released before the start too, because the end callback
      // takes the same mutex, which isn't recursive.
      std::lock_guard<std::mutex> lock(r->backgroundMu);
      r->backgroundResult = UHF_RFID_OK;
      r->backgroundStats = uhf_reader_inventory_stats{};
    }
    x.StartBackgroundInventory(
        o,
        [on_tag, context](const uhf::TagRead& t) {
          // The callback's return value is ignored here, so it can't end a background inventory;
          // uhf_reader_stop_background_inventory does that.
          const uhf_reader_tag_read c = ToRead(t);
          (void)on_tag(context, &c);
        },
        [r, on_end, context](std::error_code ec, const uhf::InventoryStats& s) {
          const int32_t code = ec ? ec.value() : UHF_RFID_OK;
          const uhf_reader_inventory_stats c = ToStats(s, code);
          {
            // Stores the outcome first and releases the lock before on_end runs, so that on_end
            // finds the result in place and can make calls that take backgroundMu.
            std::lock_guard<std::mutex> lock(r->backgroundMu);
            r->backgroundResult = code;
            r->backgroundStats = c;
          }
          if (on_end != nullptr) on_end(context, code, &c);
        });
  });
}

int32_t uhf_reader_stop_background_inventory(uhf_reader* r, uhf_reader_inventory_stats* stats) {
  if (stats != nullptr) *stats = uhf_reader_inventory_stats{};
  if (r == nullptr) return UHF_RFID_ERR_HANDLE;
  // Not under the sequence lock: a call waiting there for the busy reader
  // must not hold up the stop.
  try {
    (void)r->reader.StopBackgroundInventory();
  } catch (...) {
    std::string text;
    (void)Caught(&text);
    // Only the text of the exception is kept. The code returned below is the one the end callback
    // stored.
    r->SetError(text);
  }
  std::lock_guard<std::mutex> lock(r->backgroundMu);
  if (stats != nullptr) *stats = r->backgroundStats;
  // The result is handed out once: after it is read, code and statistics are reset, so a second
  // stop with no new run returns UHF_RFID_OK and zeros. A run that ended by itself keeps its
  // result until this call or the next start.
  const int32_t code = r->backgroundResult;
  r->backgroundResult = UHF_RFID_OK;
  r->backgroundStats = uhf_reader_inventory_stats{};
  return code;
}

// ---- Firmware update ---------------------------------------------------------------------

void uhf_reader_firmware_defaults(uhf_reader_firmware_options* options) {
  if (options == nullptr) return;
  // As with the inventory, the values come from a default-constructed C++ options object.
  // start_data_set stays 0, so the start data is left unset unless the caller fills it in.
  const uhf::FirmwareOptions d;
  *options = uhf_reader_firmware_options{};
  options->start_action = d.startAction;
  options->checksum = d.checksum ? 1 : 0;
  options->block_size = static_cast<uint16_t>(d.blockSize);
  options->start_timeout_ms = static_cast<uint32_t>(d.startTimeout.count());
  options->block_timeout_ms = static_cast<uint32_t>(d.blockTimeout.count());
  options->report_timeout_ms = static_cast<uint32_t>(d.reportTimeout.count());
  options->retries = d.retries;
}

}  // extern "C"

namespace {

// step is -1 when no step failed. The failing step and block are passed in separately, because
// they come from the exception and not from uhf::FirmwareResult.
uhf_reader_firmware_result ToResult(const uhf::FirmwareResult& f, int32_t step, std::size_t block) {
  uhf_reader_firmware_result c{};
  c.bytes = Count(f.bytes);
  c.blocks = Count(f.blocks);
  c.retries = Count(f.retries);
  c.reports = Count(f.reports);
  c.outcome = f.outcome;
  c.step = step;
  c.block = Count(block);
  return c;
}

// Common part of both update functions, which differ only in the source of the image. The source
// is a function and not a ready object, so that the image is opened inside Run, where its failures
// become result codes.
int32_t Update(uhf_reader* r, const std::function<std::unique_ptr<uhf::FirmwareSource>()>& source,
               const uhf_reader_firmware_options* options, uhf_reader_progress_fn progress,
               void* context, uhf_reader_firmware_result* result) {
  // Preset before anything can fail, so an error that isn't a uhf::FirmwareError, such as a
  // failure to open the image, leaves zeros and step -1.
  if (result != nullptr) *result = ToResult({}, -1, 0);
  uhf_reader_firmware_options c;
  uhf_reader_firmware_defaults(&c);
  // The caller's options replace the defaults as a whole and aren't merged with them. A zeroed
  // struct therefore means block size 0 and timeouts of 0, so start from
  // uhf_reader_firmware_defaults and change single fields.
  if (options != nullptr) c = *options;
  uhf::FirmwareOptions o;
  o.startAction = c.start_action;
  // The flag separates "no start data given" from "start data of length 0": with the flag set and
  // a length of 0, an empty vector is passed on.
  if (c.start_data_set != 0) o.startData = std::vector<uint8_t>(c.start_data, c.start_data + c.start_data_len);
  o.blockSize = c.block_size;
  o.checksum = c.checksum != 0;
  o.startTimeout = milliseconds(c.start_timeout_ms);
  o.blockTimeout = milliseconds(c.block_timeout_ms);
  o.reportTimeout = milliseconds(c.report_timeout_ms);
  o.retries = c.retries;
  uhf::ProgressCallback onProgress;
  if (progress != nullptr) {
    // Without a C callback, onProgress stays an empty function. The progress struct is local to
    // each call, so its pointer is valid only until the callback returns.
    onProgress = [progress, context](const uhf::FirmwareProgress& p) {
      uhf_reader_firmware_progress cp{Count(p.blocksDone), Count(p.blocksTotal),
                                      Count(p.bytesDone), Count(p.bytesTotal)};
      progress(context, &cp);
    };
  }
  return Run(r, [&](uhf::Reader& x) {
    try {
      std::unique_ptr<uhf::FirmwareSource> image = source();
      const uhf::FirmwareResult done = x.UpdateFirmware(*image, o, onProgress);
      if (result != nullptr) *result = ToResult(done, -1, 0);
    } catch (const uhf::FirmwareError& e) {
      // Saves how far the update got, then throws the same exception on, so that Run still
      // produces the code and the error text. Without the rethrow, a failed update would return
      // UHF_RFID_OK.
      if (result != nullptr) *result = ToResult(e.result(), static_cast<int32_t>(e.step()), e.block());
      throw;
    }
  });
}

}  // namespace

extern "C" {

int32_t uhf_reader_update_firmware(uhf_reader* r, const uint8_t* image, size_t size,
                                   const uhf_reader_firmware_options* options,
                                   uhf_reader_progress_fn progress, void* context,
                                   uhf_reader_firmware_result* result) {
  // A null image is refused only with a size above 0; null with size 0 is passed on as an empty
  // image.
  if (image == nullptr && size > 0) return Refuse(r, "firmware update: no image");
  return Update(r, [&] { return uhf::FirmwareFromBytes({image, size}); }, options, progress,
                context, result);
}

int32_t uhf_reader_update_firmware_file(uhf_reader* r, const char* path,
                                        const uhf_reader_firmware_options* options,
                                        uhf_reader_progress_fn progress, void* context,
                                        uhf_reader_firmware_result* result) {
  UHF_NEED(path, "firmware update");
  const std::string p = path;
  // The path is copied into a string first, and the file is opened only once Run holds the
  // handle's lock. With a null handle it isn't opened.
  return Update(r, [&] { return uhf::FirmwareFromFile(p); }, options, progress, context, result);
}

// ---- Wire trace ---------------------------------------------------------------------------

int32_t uhf_reader_set_trace(uhf_reader* r, uhf_reader_trace_fn trace, void* context) {
  // Has its own error handling and doesn't use Run, because Run would wait for the sequence lock,
  // and then a trace couldn't be switched on or off while an inventory is running.
  if (r == nullptr) return UHF_RFID_ERR_HANDLE;
  try {
    if (trace == nullptr) {
      // An empty function takes the place of the previous callback.
      r->reader.SetTrace({});
      return UHF_RFID_OK;
    }
    r->reader.SetTrace([trace, context](const uhf::TraceEvent& e) {
      // The line is built anew for each event. Both it and the event's bytes are lent to the
      // callback for the length of the call, so a callback that queues them must copy them.
      const std::string line = uhf::DescribeTraceEvent(e);
      trace(context, static_cast<int32_t>(e.kind), static_cast<int32_t>(e.reason), e.bytes.data,
            static_cast<uint32_t>(e.bytes.size), line.c_str());
    });
    return UHF_RFID_OK;
  } catch (...) {
    std::string text;
    const int32_t code = Caught(&text);
    r->SetError(text);
    return code;
  }
}

}  // extern "C"
