// uhf_rfid/reader.hpp - the C++17 interface of the uhf_rfid library.
//
// A uhf::Reader drives one reader module over TCP or a serial port.  Each
// Reader owns a protocol engine of its own (transport, frame buffers), so
// one program can drive many readers at once, from many threads.  It sits
// beside the flat C interface of <uhf_rfid.h>, which keeps driving one
// reader per process through its own engine; the two never share state.
//
// Errors.  Every operation that fails throws uhf::Error, which carries the
// library's result code (the UHF_RFID_ERR_* values of <uhf_rfid.h>, or a
// positive reader status), its name and a context naming what failed.  The
// code is also usable as std::error_code through uhf::ErrorCategory().  An
// application that avoids exceptions uses the forms that take a
// std::error_code& (opening, Inventory) or runs any sequence of calls
// through Reader::Try, which catches inside the library and hands back
// the error code.
//
// Thread safety.
//   - Calls on different Reader objects run fully in parallel: they share
//     no engine, buffer or lock.
//   - Calls on one Reader from several threads are serialised by that
//     Reader (a mutex per reader): each call runs whole, one after the
//     other, in no guaranteed order.
//   - While a background inventory streams (StartBackgroundInventory), the
//     reader's frames belong to it: every other operation fails at once
//     with kErrBusy ("UHF_RFID_ERR_BUSY") instead of taking the reports,
//     without waiting for the reader's lock.
//     StopInventory, StopBackgroundInventory, Close, IsOpen, Link and the
//     trace setter are always allowed.
//   - StopInventory() may be called from any thread, also from inside a
//     tag callback; it only raises a flag.
//   - Callbacks (tag, trace, progress) run on the thread that runs the
//     operation (the background thread for a background inventory) while
//     the reader is held: they must not call back into the same Reader
//     (StopInventory and Close excepted: a Close from a callback of
//     Inventory() ends it as a stop does, and the connection closes when
//     it returns, the reader's inventory stopped); an operation called
//     from a trace, progress or Inventory() tag callback is refused with
//     kErrBusy.  The callbacks of a
//     background inventory may also stop it (StopBackgroundInventory only
//     asks there), close the reader (the connection closes on that thread
//     once the reader's inventory is stopped) or destroy it (that thread
//     then ends by itself and frees what is left); a start from there is
//     refused with kErrBusy.
//     A callback that blocks holds up only its own reader; a callback
//     that throws ends the operation: the reader's
//     inventory is stopped first, then the exception propagates (for a
//     background inventory: StopBackgroundInventory rethrows it).
//   - Moving a Reader while another thread uses it is not allowed.
//
// Timeouts are std::chrono::milliseconds; a negative timeout, a zero one
// where the reader needs time to answer, and one beyond what the wire
// format can carry (65535 ms for most fetches) are refused with
// UHF_RFID_ERR_PARAM before anything is sent.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "uhf_rfid.h"

#if defined(_WIN32)
// On Windows the C++ interface is a static library: an exception does not
// cross a DLL built with the static runtime.  The DLL beside it
// (uhf_rfid_reader.dll) carries the C interface of <uhf_rfid/reader_c.h>.
#  define UHF_READER_API
#elif defined(__GNUC__)
#  define UHF_READER_API __attribute__((visibility("default")))
#else
#  define UHF_READER_API
#endif

namespace uhf {

// ---- Result codes, names and errors ---------------------------------------

// A call on one reader refused because its background inventory owns the
// frames.  Not a code of the C interface (its codes are -255 .. -163).
constexpr int32_t kErrBusy = -100;

// The name of a result code: "UHF_RFID_OK", "UHF_RFID_ERR_TIMEOUT", ...,
// "UHF_RFID_ERR_BUSY" for kErrBusy; a positive reader status gives
// "UHF_RFID_READER_STATUS", an unknown negative code "UHF_RFID_ERR_UNKNOWN".
UHF_READER_API const char* ResultName(int32_t code) noexcept;
// A readable sentence for a result code ("no complete response before the
// deadline"); for a positive status, "reader status 0xNN".
UHF_READER_API std::string ResultDescription(int32_t code);

// The library's error category ("uhf_rfid"); its values are result codes.
UHF_READER_API const std::error_category& ErrorCategory() noexcept;
UHF_READER_API std::error_code MakeErrorCode(int32_t code) noexcept;

class UHF_READER_API Error : public std::runtime_error {
 public:
  // what(): "<context>: <name> (<code>): <description>".
  Error(int32_t code, const std::string& context);
  // The same, with the reply of the reader that the operation refused.
  Error(int32_t code, const std::string& context, std::vector<uint8_t> reply);
  int32_t code() const noexcept { return code_; }
  const char* name() const noexcept { return ResultName(code_); }
  std::error_code error_code() const noexcept { return MakeErrorCode(code_); }
  // What failed and on which reader ("ISO block write on tcp:HOST:PORT"),
  // with the step where there are several ("...: reading the Select").
  const std::string& context() const noexcept;
  // The status and data bytes of the reader's reply that the operation
  // refused (reply()[0] is the status byte, as the frame's length byte
  // counts them), when a whole frame with a good CRC came and was refused
  // for its status, a tag error or its length: a block write's count of
  // words written, the permalock bits, the length of a firmware report.
  // Empty when no whole reply came (a timeout, a damaged frame, a lost
  // link) or when the library refused the call before anything was sent.
  const std::vector<uint8_t>& reply() const noexcept;

 private:
  struct Detail;
  int32_t code_;
  std::shared_ptr<const Detail> detail_;  // shared: copying an exception must not throw
};

// ---- Buffers and records ---------------------------------------------------

// A read-only view of bytes owned by someone else (std::span in C++20).
struct ByteView {
  const uint8_t* data = nullptr;
  std::size_t size = 0;
  const uint8_t* begin() const noexcept { return data; }
  const uint8_t* end() const noexcept { return data + size; }
  std::vector<uint8_t> ToVector() const { return std::vector<uint8_t>(begin(), end()); }
};

// Records of the C interface, used unchanged where their fields are plain
// values (see <uhf_rfid.h> for the meaning of each field).
using DeviceInfo = UHF_RFID_DeviceInfo;
using FreqConfig = UHF_RFID_FreqCfg;
using QueryConfig = UHF_RFID_QueryCfg;
using SelectOrSortConfig = UHF_RFID_SelectOrSortCfg;
using QueryParams = UHF_RFID_QueryPrm;
using IsoSelectParams = UHF_RFID_IsoSelectPrm;
using GbSortParams = UHF_RFID_GbSortPrm;
using GbRfParams = UHF_RFID_GbRfParam;
using CpSensParams = UHF_RFID_CpSensParam;
using CpSensResult = UHF_RFID_CpSensResult;
using CpQueryParams = UHF_RFID_CpQueryParam;
using CrLogEntry = UHF_RFID_CrLogEntry;
using IntStatusEntry = UHF_RFID_IntStatusEntry;
using RegAccessEntry = UHF_RFID_RegAccessEntry;
using RegAccessResult = UHF_RFID_RegAccessResult;

// Access and kill passwords: four bytes, byte 0 sent first.
using Password = std::array<uint8_t, 4>;

// Memory banks of a tag.
enum class MemBank : uint8_t { kReserved = 0, kUii = 1, kTid = 2, kUser = 3 };

struct BytePair {
  uint8_t first = 0;
  uint8_t second = 0;
};
struct ByteTriple {
  uint8_t first = 0, second = 0, third = 0;
};
struct Duty {
  uint8_t duty1 = 0;
  uint32_t duty2 = 0;
};
struct NetworkInfo {
  uint32_t ip1 = 0, ip2 = 0, ip3 = 0;  // a.b.c.d = a << 24 | b << 16 | c << 8 | d
  uint16_t port = 0;
};
struct Sparm {
  std::array<uint8_t, 6> block1{};
  std::array<uint8_t, 12> block2{};
};
struct TransResult {
  uint16_t word = 0;
  std::vector<uint8_t> data;
};
struct BlockResult {
  // The count the reader returned (words written, erased); 0 when its reply
  // carried none.
  uint16_t count = 0;
};
struct PermalockResult {
  uint8_t count = 0;           // the reader's count
  std::vector<uint8_t> bits;  // the reply's data bytes
};
struct LogRead {
  uint16_t head = 0;
  std::vector<CrLogEntry> entries;
};
struct IntStatusRead {
  uint16_t head = 0;
  std::vector<IntStatusEntry> entries;
};
struct FifoRead {
  std::array<uint8_t, 4> head{};
  std::vector<uint8_t> data;
};
struct SjcBytes {
  std::array<uint8_t, 4> bytes{};
};

// One inventory read.  pc, rssi and antenna are the report word and bytes
// (reportWord, reportByte1, reportByte2 of UHF_RFID_TagUii).
struct TagRead {
  std::vector<uint8_t> uii;
  uint16_t pc = 0;
  uint8_t rssi = 0;
  uint8_t antenna = 0;
  std::chrono::system_clock::time_point time;  // when the report was taken
  bool gb = false;                             // read under the GB air interface
};

// One report of a tag access (read, write, lock, kill, erase): the six
// report bytes, the UII of the tag, and for a read the words read.
struct AccessReport {
  std::array<uint8_t, 6> bytes{};
  std::vector<uint8_t> uii;
  std::vector<uint8_t> data;  // reads: 2 bytes per word, high byte first
  uint8_t result() const noexcept { return bytes[0]; }
};

// ---- Inventory ---------------------------------------------------------------

struct InventoryOptions {
  std::chrono::milliseconds duration{0};  // 0: until stopped
  bool gb = false;                        // GB air interface instead of ISO 18000-63
  std::size_t maxReads = 0;               // 0: no limit
  // No report for this long: the reader is asked whether it still
  // answers (a temperature read, whose code no report shares).  If not,
  // the inventory fails with the probe's code and a context that says the
  // reader does not answer.  If it does, the library asks whether the
  // inventory still runs in the reader: ISO sends its stop frame, which
  // is also the state query, so a running inventory answers as a stop and
  // an idle reader with its state word.  Still running (an empty field):
  // the inventory is started again and goes on (stats.restarts counts
  // it).  Ended in the reader (a reboot ends it, and no report would ever
  // come): Error(UHF_RFID_ERR_TIMEOUT) whose context says the inventory
  // ended in the reader.  GB answers its stop alike either way: there the
  // inventory is always stopped and started again.  0 turns the whole
  // check off: the inventory waits for reports however long it is silent.
  std::chrono::milliseconds silenceLimit{2000};
  uint8_t option = 0;                          // the reader's inventory option byte
  uint32_t param = 0;                          // the reader's inventory parameter
  std::chrono::milliseconds fetchWait{100};    // wait per report fetch
  std::chrono::milliseconds stopTimeout{2000}; // for the reader's stop reply
  std::size_t maxTags = 0;  // stop once this many different UIIs were read (0: no limit)
  // Optional: called with the code of each one-byte status frame the
  // reader sends (a positive status or its mapped UHF_RFID_ERR_STATUS_*);
  // the inventory goes on.
  std::function<void(int32_t)> onStatus;
  // Optional: called after every fetch wait that brought no report, so an
  // application can redraw or look at the clock while no tag answers.
  std::function<void()> onIdle;
};

// How an inventory ended (InventoryStats::end).
enum class InventoryEnd : uint8_t {
  kNotStarted,      // refused before anything was sent (closed, busy, bad options)
  kCompleted,       // duration, a limit, onTag's false or StopInventory; stopped in the reader
  kStartFailed,     // the reader did not start the inventory
  kLinkFailed,      // the link failed while reports were fetched (no stop was sent)
  kReaderSilent,    // silence, and the reader did not answer the probe (no stop was sent)
  kInventoryEnded,  // silence; the reader answers, but its inventory had ended (a reboot)
  kFetchFailed,     // any other failure of a fetch or of the silence check
  kStopFailed,      // the reader did not confirm the stop
  kCallbackThrew,   // a callback threw; the reader's inventory was stopped
};

// What an inventory did.  The no-throw Inventory and a background
// inventory's onEnd also hand it over when the inventory failed: it then
// counts what came before the failure, and end says where it failed.
struct InventoryStats {
  std::size_t reads = 0;
  // Reports that failed their CRC or broke their length rule: counted and
  // skipped; the inventory goes on.  damaged = crcErrors + malformed.
  std::size_t damaged = 0;
  std::size_t crcErrors = 0;
  std::size_t malformed = 0;
  // One-byte status frames that the reader sent during the inventory.
  std::size_t statusFrames = 0;
  std::size_t tags = 0;  // different UIIs among the reads
  std::chrono::milliseconds elapsed{0};
  // Times a silent inventory that still ran in the reader was started
  // again (see InventoryOptions::silenceLimit).
  std::size_t restarts = 0;
  InventoryEnd end = InventoryEnd::kNotStarted;
};

using TagCallback = std::function<bool(const TagRead&)>;

// ---- Tag access by UII -------------------------------------------------------

// What a select-and-restore (the ...ByUii methods, WithTagSelected)
// could not put back exactly.  The ISO Select and Query reads share their
// frames with the RF power and frequency reads, and a reader may answer
// them in that form (-241): the filter then cannot be read back.  What was
// lost is put back as "no Select" and the Query sel 0, session 0, target 0,
// and the RF power and frequency, read in that form before the filter was
// changed, are written back after it, so that their reads keep answering
// as before.  The access itself does not fail for it.
struct FilterNotice {
  bool selectLost = false;      // the Select could not be read back
  bool queryLost = false;       // the Query could not be read back
  bool powerRewritten = false;  // the RF power was written back as read
  bool freqRewritten = false;   // the frequency record was written back as read
  std::string message;          // one short line: what was lost, what is in force now

  // True when every part that could not be read back had its shared
  // setting written back as read: the reader then answers every read of
  // those frames as it did before the access.  A reader that answers the
  // Select read in the RF power form has had the power written last, so
  // the filter it reports afterwards is the one it reported before.
  bool ReadsAnswerAsBefore() const {
    return (!selectLost || powerRewritten) && (!queryLost || freqRewritten);
  }
};
// Called once, after the filter was put back (also when the access
// failed), and only when something was lost.  An exception it throws
// propagates when the access succeeded and is dropped when it failed.
using FilterNoticeCallback = std::function<void(const FilterNotice&)>;

struct AccessOptions {
  bool gb = false;
  uint8_t option = 0;  // the reader's option byte of the access command
  // How long to wait for the next report of a streamed access command
  // (the reader closes the stream with a status frame before that).
  std::chrono::milliseconds wait{500};
  // Optional: told when the reader's filter could not be read back.
  FilterNoticeCallback onFilterNotice;
};

// ---- Firmware update ---------------------------------------------------------

// The image, read block by block: the library never holds more than one
// block of it.
class UHF_READER_API FirmwareSource {
 public:
  virtual ~FirmwareSource() = default;
  // Total size in bytes (at most kMaxFirmwareSize).
  virtual std::size_t Size() const = 0;
  // Copies up to capacity bytes of the image at offset into buffer and
  // returns how many; fewer than asked only at the end of the image.  A
  // uhf::Error it throws fails the transfer at that block (FirmwareError,
  // step kImageRead, with the Error's code) before the block or the end of
  // transfer is sent; any other exception propagates as it is.
  virtual std::size_t Read(std::size_t offset, uint8_t* buffer, std::size_t capacity) = 0;
};

// The largest image the sender accepts.
constexpr std::size_t kMaxFirmwareSize = 16u * 1024u * 1024u;

// A source over bytes the caller keeps alive, and one over a file.
UHF_READER_API std::unique_ptr<FirmwareSource> FirmwareFromBytes(ByteView image);
// The file source takes only a regular file of 1 to kMaxFirmwareSize
// bytes: a directory, a device (/dev/zero), a FIFO or a socket is refused
// without reading from it (a FIFO is opened without waiting for a writer),
// and so is an oversized file, before anything is sent.  These refusals
// throw FirmwareError(UHF_RFID_ERR_PARAM), step kImage, whose detail()
// names the path and the reason:
//   "cannot open the image PATH: No such file or directory"
//   "the image PATH is a directory, not a regular file" (a FIFO, ...)
//   "the image PATH is empty"
//   "the image PATH is N bytes; a firmware image is at most 16 MiB (16777216 bytes)"
//   "the image path PATH\0... holds a zero byte, where the system would cut it"
// A file that becomes shorter while it is sent fails the transfer at the
// block that comes back short (step kImageRead, "the image PATH became
// shorter while it was being sent"), and one written meanwhile (its size
// or last write time no longer those of the open) at the first block read
// after that ("the image PATH changed while it was being sent"); no end of
// transfer is sent.
UHF_READER_API std::unique_ptr<FirmwareSource> FirmwareFromFile(const std::string& path);

// What happens during an update besides the block progress, told to
// FirmwareOptions::onEvent as it happens.
struct FirmwareEvent {
  enum class Kind : uint8_t {
    // UpdateFirmware: the reader accepted the start sub-command; the wait
    // for its "C" comes next.
    kStarted,
    // Block `block` is sent again after `code`: a timeout (-238) or an
    // answer that is neither ACK nor NAK (-241).  (A resend on NAK is the
    // reader's request and is not an event.)
    kBlockRetried,
    // A report of the reader, acknowledged as accepted: length 16 (the
    // transfer arrived) or 17 (result: the outcome, 0 written).
    kReport,
    // A report of another length, acknowledged as rejected: the reader is
    // waited for to send it again.  After five of them the next one ends
    // the update (step kReport, -241) without this event.
    kReportRejected,
  };
  Kind kind = Kind::kStarted;
  std::size_t blocks = 0;  // blocks of the transfer
  std::size_t block = 0;   // kBlockRetried: 1 to blocks; blocks + 1 is the end of transfer
  int32_t code = 0;        // kBlockRetried: the result of the try before
  uint8_t length = 0;      // kReport, kReportRejected: the report's length byte
  uint8_t result = 0;      // kReport: its result byte (0 in a 16-byte report)
};
// Runs on the thread of the update while the reader is held, like the
// progress callback; an exception it throws ends the update where it is
// (nothing more is sent) and propagates.
using FirmwareEventCallback = std::function<void(const FirmwareEvent&)>;

struct FirmwareOptions {
  uint8_t startAction = 0xA0;  // the framed sub-command that starts the update
  // Data bytes of the start sub-command (at most 254); unset: none, or 01
  // in checksum mode.
  std::optional<std::vector<uint8_t>> startData;
  std::size_t blockSize = 128;  // 128 (SOH blocks) or 1024 (STX blocks)
  bool checksum = false;        // one-byte sum in place of CRC-16/XMODEM
  std::chrono::milliseconds startTimeout{10000};   // for the reader's "C"
  std::chrono::milliseconds blockTimeout{5000};    // per block, NAK resends included
  std::chrono::milliseconds reportTimeout{10000};  // per report of the reader
  // Further tries of a block after a timeout or an answer that is neither
  // ACK nor NAK (at most 100); a transport failure, or the reader's CAN
  // CAN (it cancelled the transfer), ends the transfer at once.
  unsigned retries = 3;
  // Optional: told of the start, block retries and the reader's reports.
  FirmwareEventCallback onEvent;
};

// Called once the reader asked for the transfer (blocksDone 0), then after
// each block it acknowledged.
struct FirmwareProgress {
  std::size_t blocksDone = 0, blocksTotal = 0;
  std::size_t bytesDone = 0, bytesTotal = 0;
};
using ProgressCallback = std::function<void(const FirmwareProgress&)>;

// What an update did: returned when it succeeds, and carried by the
// FirmwareError that ends one (FirmwareError::result), as far as it got.
struct FirmwareResult {
  std::size_t bytes = 0;    // image bytes in the blocks acknowledged
  std::size_t blocks = 0;   // blocks acknowledged
  // Tries beyond the first after a timeout or a stray answer, over all
  // blocks (not the resends on NAK).
  std::size_t retries = 0;
  std::size_t reports = 0;  // reports of the reader accepted
  uint8_t outcome = 0;      // the final report's result: 0 written
};

// Where an update or a transfer stopped.
enum class FirmwareStep : uint8_t {
  kImage,          // the image was refused before anything was sent: by
                   // FirmwareFromFile, or a source of 0 or more than
                   // kMaxFirmwareSize bytes
  kStart,          // the start sub-command: code() is the reader's positive
                   // status when it refused, a result code when it failed
  kWaitStart,      // the wait for the reader's "C"
  kBlock,          // block() of blocks(), after all its tries
  kImageRead,      // the image could not be read for block(): that block
                   // and the end of transfer were not sent
  kEndOfTransfer,  // the EOT, after all its tries
  kReport,         // the wait for a report of the reader (result().reports
                   // had come before)
  kOutcome,        // the final report's result was not 0: code() and
                   // result().outcome carry it
};

// The failure of a firmware update or transfer at one of its steps.  A call
// refused before anything is sent for another reason (a closed or busy
// reader, options out of range) throws a plain Error.
class UHF_READER_API FirmwareError : public Error {
 public:
  // what(): "<where>: <detail>: <name> (<code>): <description>" (without
  // "<where>: " when where is empty).
  FirmwareError(int32_t code, FirmwareStep step, const std::string& where, std::string detail,
                std::size_t block = 0, std::size_t blocks = 0, const FirmwareResult& done = {});
  FirmwareStep step() const noexcept { return step_; }
  // kBlock, kImageRead: the block, from 1; 0 for the other steps.
  std::size_t block() const noexcept { return block_; }
  // The transfer's number of blocks (0 when it failed before they were counted).
  std::size_t blocks() const noexcept { return blocks_; }
  // What was done before the failure.
  const FirmwareResult& result() const noexcept { return done_; }
  // What failed, in one phrase without the reader and the code, as a tool
  // shows it: "waiting for the reader to ask for the transfer ("C")",
  // "sending block 3 of 24 (after 4 tries)", "ending the transfer (EOT)",
  // "the reader refused to start the update (sub-command 0x33): status
  // 0x01", "the reader could not write the new firmware: result 0x03", "the
  // image PATH became shorter while it was being sent (stopped before block
  // 9; no end of transfer sent)", "the reader cancelled the transfer at
  // block 3 of 24 (CAN)".
  const std::string& detail() const noexcept { return detail_; }

 private:
  FirmwareStep step_;
  std::size_t block_, blocks_;
  FirmwareResult done_;
  std::string detail_;
};

// ---- Wire trace --------------------------------------------------------------

struct TraceEvent {
  enum class Kind : uint8_t { kSent, kReceived, kDiscarded };
  enum class Discard : uint8_t { kNone, kNoise, kBadCrc, kWrongCode, kPurge };
  Kind kind = Kind::kSent;
  Discard reason = Discard::kNone;  // for kDiscarded
  std::chrono::system_clock::time_point time;
  ByteView bytes;  // valid during the callback only
  // The frame carried an access or kill password: its four bytes are
  // replaced by '*' (0x2A) in bytes; the CRC is that of the frame as sent.
  bool passwordMasked = false;
};
using TraceCallback = std::function<void(const TraceEvent&)>;

// One readable line for a frame or a discard: direction, command name,
// code, length, decoded fields where known, CRC verdict.  Password bytes
// of access and kill commands are shown as "**".  No newline.
UHF_READER_API std::string DescribeTraceEvent(const TraceEvent& event);
// The same for frame bytes given directly (sent = true: a command frame).
UHF_READER_API std::string DescribeFrame(bool sent, ByteView frame);

// ---- The reader ----------------------------------------------------------------

class UHF_READER_API Reader {
 public:
  // ---- Composite operations: each runs a sequence of exchanges ----

  // ---- Construction, opening and closing, errors, trace ----
  // A closed reader: every operation but Close, IsOpen and Link throws
  // Error(UHF_RFID_ERR_HANDLE).
  Reader() noexcept;
  ~Reader();  // stops a background inventory, then closes
  Reader(Reader&& other) noexcept;
  Reader& operator=(Reader&& other) noexcept;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Connects over TCP.  host: a host name or dotted IPv4 address.
  // Throws Error naming host and port on failure.
  static Reader Tcp(const std::string& host, uint16_t port,
                    std::chrono::milliseconds connectTimeout = std::chrono::seconds(3));
  // Opens a serial port: "COMn" (the mapping of UHF_RFID_GRL_OpenDevice,
  // which is process-wide: a test hook that replaces it affects every
  // reader and the C functions alike) or a device path ("/dev/ttyUSB0",
  // "/dev/serial/by-id/..."), which is opened as given.  Throws Error
  // naming the port on failure.
  static Reader Serial(const std::string& nameOrPath);
  // No-throw forms: on failure ec is set and a closed Reader is returned.
  static Reader Tcp(const std::string& host, uint16_t port,
                    std::chrono::milliseconds connectTimeout, std::error_code& ec) noexcept;
  static Reader Serial(const std::string& nameOrPath, std::error_code& ec) noexcept;

  // Ends a running inventory (foreground or background) and closes the
  // connection.  Harmless when closed.
  void Close() noexcept;
  bool IsOpen() const noexcept;
  std::string Link() const;  // "tcp:HOST:PORT" / "serial:PATH"; "" when closed

  // Runs body(*this) and returns the error it ended with (or an empty
  // code).  An exception other than uhf::Error becomes
  // UHF_RFID_ERR_PARAM for std::invalid_argument and UHF_RFID_ERR_RESPONSE
  // for anything else.
  std::error_code Try(const std::function<void(Reader&)>& body) noexcept;

  // Every frame in both directions and every discarded byte go to the
  // callback (empty: tracing off).  Allowed at any time.
  void SetTrace(TraceCallback callback);

  // ---- Inventory ----
  // Starts the reader's inventory, delivers each report to onTag, and
  // stops the inventory when the duration passes, maxReads reads were
  // delivered, onTag returns false, or StopInventory() is called.  The
  // reader's inventory is stopped before this returns, also when it
  // throws, unless the link failed or the reader stopped answering (a stop
  // into that silence would only add its timeouts).  Damaged reports are
  // counted in the stats and skipped.
  InventoryStats Inventory(const InventoryOptions& options, const TagCallback& onTag);
  // The same without exceptions: on failure ec is set, and the stats count
  // what came before it, with end saying how it ended.
  InventoryStats Inventory(const InventoryOptions& options, const TagCallback& onTag,
                           std::error_code& ec) noexcept;
  // From any thread, also from a signal handler (it only stores a
  // lock-free atomic flag): a running Inventory() or background inventory
  // ends within about one fetch wait.  Inventory() holds the reader while
  // it runs: calls on the same reader from other threads wait for its end.
  void StopInventory() noexcept;

  // The same loop on a thread of the reader's own.  onTag's result is
  // ignored.  onEnd, when given, is called on that thread once the
  // reader's inventory is stopped, with the error that ended it (empty for
  // a normal end) and the stats.  Throws kErrBusy when one already runs.
  void StartBackgroundInventory(const InventoryOptions& options,
                                std::function<void(const TagRead&)> onTag,
                                std::function<void(std::error_code, const InventoryStats&)>
                                    onEnd = {});
  // Stops it and waits for its thread; returns its stats.  Rethrows the
  // exception of a tag callback that threw, or the Error that ended the
  // inventory.  Harmless when none runs (returns empty stats).  Several
  // threads may stop and close at once: one waits for the thread and gets
  // the stats (or the exception), the others wait for it and get empty
  // stats.
  InventoryStats StopBackgroundInventory();
  bool BackgroundInventoryRunning() const noexcept;

  // ---- Tag access aimed at one tag by UII ----
  // Narrows the reader's filter to the tag with this UII (ISO: Select on
  // the UII bank and a Query for SL tags; GB: Sort rule 0 over the UII
  // bank), runs the access, collects its reports, and puts the filter back
  // as it was, also when the access fails.  uii: 1 to 31 bytes.
  // Throws Error(UHF_RFID_ERR_TIMEOUT) when no tag answered, and the
  // tag's mapped error when its report is not a success.  A filter that
  // cannot be read back is put back as FilterNotice says and reported to
  // options.onFilterNotice; it does not fail the access.
  std::vector<uint8_t> ReadTagData(ByteView uii, MemBank bank, uint16_t wordPtr,
                                   uint8_t wordCount, const Password& accessPwd = {},
                                   const AccessOptions& options = {});
  void WriteTagData(ByteView uii, MemBank bank, uint16_t wordPtr, ByteView data,
                    const Password& accessPwd = {}, const AccessOptions& options = {});
  // ISO uses lock1 and lock2; GB all three.
  void LockTagByUii(ByteView uii, uint8_t lock1, uint8_t lock2, uint8_t lock3,
                    const Password& accessPwd, const AccessOptions& options = {});
  void KillTagByUii(ByteView uii, const Password& killPwd, const AccessOptions& options = {});
  // Runs body with the filter narrowed to one tag, then restores it.  body
  // may call this reader (the lock is held across the whole sequence).
  void WithTagSelected(ByteView uii, bool gb, const std::function<void()>& body);
  // The same; onNotice is told when the filter could not be read back.
  void WithTagSelected(ByteView uii, bool gb, const std::function<void()>& body,
                       const FilterNoticeCallback& onNotice);
  // The reports of a streamed access command (after IsoWriteTag, GbLockTag,
  // ...: code is the command's code), collected until the reader closes the
  // stream or none comes within wait.  Every tag that answered has one.
  std::vector<AccessReport> CollectAccessReports(bool gb, uint16_t code,
                                                 std::chrono::milliseconds wait);
  // The same for a read (IsoReadTag / GbReadTag); each report has its data.
  std::vector<AccessReport> CollectReadReports(bool gb, std::chrono::milliseconds wait);

  // ---- Firmware update ----
  // The whole update: start sub-command, the reader's "C", the image in
  // XMODEM blocks (resent on NAK, retried on timeout), EOT, then the
  // reader's reports until the final one.  A failure throws FirmwareError
  // naming its step; an outcome other than 0 throws it with step kOutcome
  // and code outcome.  Options and image size are checked before anything
  // is sent.  A transfer that ends after the reader's "C" and before its
  // EOT was acknowledged, for whatever reason (a block, the image, an
  // exception of a callback), is cancelled with CAN CAN, so that the
  // reader leaves it and takes the next call, unless the reader cancelled
  // it itself.  A Close on another thread ends the transfer so before
  // its next block or the next try of one (UHF_RFID_ERR_HANDLE, step
  // kBlock, "the reader was closed (stopped before block N; no end of
  // transfer sent)"); the reports are still waited for.
  FirmwareResult UpdateFirmware(FirmwareSource& image, const FirmwareOptions& options = {},
                                const ProgressCallback& progress = {});
  // Only the block phase ("C", blocks, EOT), for any XMODEM receiver;
  // startAction, startData and reportTimeout are not used.
  FirmwareResult SendFirmwareBlocks(FirmwareSource& image, const FirmwareOptions& options = {},
                                    const ProgressCallback& progress = {});

  // ---- One-to-one calls: one method per C function, one heading per family ----

  // ---- GRL: the reader as a whole (UHF_RFID_GRL_*) ----
  DeviceInfo Info();
  uint16_t GetDeviceState();
  BytePair GetTemperature();
  void SetTemperature(uint8_t temp1, uint8_t temp2);
  void Reboot();
  void SaveSettings();
  void RestoreSettings();
  uint8_t GetRFIDType();
  void SetRFIDType(uint8_t type);

  BytePair GetRFPower();
  void SetRFPower(uint8_t power1, uint8_t power2);
  FreqConfig GetFreq();
  void SetFreq(const FreqConfig& cfg);
  uint8_t GetAntenna();
  uint8_t SetAntenna(uint8_t antenna);  // returns the reader's value
  uint8_t GetModu();
  void SetModu(uint8_t modu);
  Duty GetDuty();
  void SetDuty(uint8_t duty1, uint32_t duty2);
  uint16_t GetSleepTime();
  void SetSleepTime(uint16_t sleepTime, uint8_t extra);
  // Reach nothing (as the C functions): check regCount > 0 and return.
  void GetRFIcReg(std::vector<uint8_t>& regs);
  void SetRFIcReg(const std::vector<uint8_t>& regs);
  NetworkInfo GetNetworkInfo();
  void SetNetworkInfo(const NetworkInfo& info);
  QueryConfig GetQueryConfig(uint8_t selector);
  void SetQueryConfig(uint8_t selector, const QueryConfig& cfg);
  SelectOrSortConfig GetSelectOrSort(uint8_t selector);
  void SetSelectOrSort(uint8_t selector, const SelectOrSortConfig& cfg);

  // As UHF_RFID_GRL_Update: action 0xC0 waits for "C", 0xC1 sends one raw
  // block (resent on NAK), any other sends a framed sub-command and
  // returns its status byte (0 or the reader's positive status, not
  // thrown).
  int32_t UpdateStep(uint8_t action, ByteView data, std::chrono::milliseconds timeout);
  struct UpdateReport {
    uint8_t length = 0;
    uint8_t result = 0;
  };
  UpdateReport ReceiveUpdateReport(std::chrono::milliseconds timeout);

  // ---- ISO 18000-63 tags (UHF_RFID_ISO_*) ----
  void IsoInventoryStart(uint8_t option, uint32_t param);
  void IsoInventoryStop(std::chrono::milliseconds timeout);
  TagRead IsoFetchTag(std::chrono::milliseconds timeout);
  AccessReport IsoFetchAccessReport(uint16_t cmdCode, std::chrono::milliseconds timeout);
  AccessReport IsoFetchReadReport(std::chrono::milliseconds timeout);
  void IsoReadTag(uint8_t option, const Password& pwd, MemBank bank, uint16_t wordPtr,
                  uint8_t wordCount);
  void IsoWriteTag(uint8_t option, const Password& pwd, MemBank bank, uint16_t wordPtr,
                   ByteView data);  // data: whole words
  void IsoLockTag(const Password& pwd, uint8_t lock1, uint8_t lock2);
  void IsoKillTag(const Password& killPwd);
  BlockResult IsoBlockWrite(uint8_t option, const Password& pwd, MemBank bank, uint16_t wordPtr,
                            ByteView data);
  BlockResult IsoBlockErase(uint8_t option, const Password& pwd, MemBank bank, uint16_t wordPtr,
                            uint16_t wordCount);
  // readLock false: reads the state; true: permalocks the blocks of mask
  // (2 * blockRange bytes).
  PermalockResult IsoBlockPermalock(const Password& pwd, bool permalock, MemBank bank,
                                    uint16_t blockPtr, uint8_t blockRange, ByteView mask,
                                    uint8_t capacity = 255);
  void IsoMSAuth();

  void IsoSetSelect(const IsoSelectParams& prm);
  IsoSelectParams IsoGetSelect();
  void IsoSetSelectMask(uint16_t maskPtr, uint8_t maskBits, ByteView mask);
  void IsoSetQuery(const QueryParams& prm);
  QueryParams IsoGetQuery();
  void IsoSetRFParam(uint8_t id, uint8_t value);
  uint8_t IsoGetRFParam(uint8_t id);
  void IsoSetCoil(uint8_t coil1, uint8_t coil2);
  BytePair IsoGetCoil();
  Sparm IsoSparm();
  void IsoSaveSettings();
  TransResult IsoTestTrans(uint8_t byte1, uint8_t byte2, uint16_t word, ByteView data);

  // ---- GB tags (UHF_RFID_GB_*) ----
  void GbInventoryStart(uint8_t option, uint32_t param);
  void GbInventoryStop(std::chrono::milliseconds timeout);
  TagRead GbFetchTag(std::chrono::milliseconds timeout);
  AccessReport GbFetchAccessReport(uint16_t cmdCode, std::chrono::milliseconds timeout);
  AccessReport GbFetchReadReport(std::chrono::milliseconds timeout);
  void GbReadTag(uint8_t option, const Password& pwd, MemBank bank, uint16_t wordPtr,
                 uint8_t wordCount);
  void GbWriteTag(uint8_t option, const Password& pwd, MemBank bank, uint16_t wordPtr,
                  ByteView data);
  void GbEraseTag(uint8_t option, const Password& pwd, MemBank bank, uint16_t wordPtr,
                  uint8_t wordCount);
  void GbLockTag(const Password& pwd, uint8_t lock1, uint8_t lock2, uint8_t lock3);
  void GbKillTag(const Password& killPwd);
  void GbMSAuth();

  void GbSetSort(const GbSortParams& prm);
  GbSortParams GbGetSort();
  void GbSetSortMask(uint16_t maskPtr, uint8_t maskBits, ByteView mask);
  void GbSetQuery(const QueryParams& prm);
  QueryParams GbGetQuery();
  void GbSetRFParam(const GbRfParams& rf);
  GbRfParams GbGetRFParam();
  void GbSetCoil(uint8_t coil1, uint8_t coil2, uint8_t coil3);
  ByteTriple GbGetCoil();
  Sparm GbSparm();
  void GbSaveSettings();
  TransResult GbTestTrans(uint8_t byte1, uint8_t byte2, uint16_t word, ByteView data);

  // ---- CP procedures (UHF_RFID_CP_*) ----
  void CpInit();
  CpSensResult CpSensTest(uint8_t kind, const CpSensParams& param);
  std::vector<uint8_t> CpQuery(uint8_t kind, uint8_t arg1, const CpQueryParams& param,
                               uint8_t arg2, uint8_t arg3, uint8_t arg4);
  void CpManualSjc(const std::array<uint8_t, 4>& param);
  void CpAutoSjc(const std::array<uint8_t, 4>& param);
  // kind 0 after CpManualSjc, 1 after CpAutoSjc: the bytes as the C
  // function stores them (reply byte 1, count n, n bytes).
  std::vector<uint8_t> CpFetchSjc(uint8_t kind, std::chrono::milliseconds timeout);

  // ---- Test and diagnostics, RF test modes (UHF_RFID_TEST_*) ----
  void SetWatchCR(uint16_t value);
  void SwitchWatchCR(uint16_t value, bool on);
  void SetWatchInt(uint16_t value);
  void SwitchWatchInt(bool on);
  void SetWatchFifo(uint16_t value);
  void SwitchWatchFifo(bool on);
  void SetLogLen(uint16_t length);
  void EnterShell();
  LogRead ReadCRLog(uint8_t capacity = 62);
  IntStatusRead ReadIntStatus(uint8_t capacity = 62);
  FifoRead ReadFifo(uint8_t capacity = 255);
  void StartLogRead();
  // One log frame; throws UHF_RFID_ERR_TIMEOUT after the last.
  std::vector<uint8_t> FetchLog(std::chrono::milliseconds timeout);
  RegAccessResult BatchRegs(const std::vector<RegAccessEntry>& entries);

  void SwitchSelect(uint8_t value);
  void ContinueSendData(std::chrono::milliseconds duration, uint8_t byte1, uint8_t byte2);
  void Test1(ByteView data);
  std::vector<uint8_t> Test2(ByteView data, uint8_t capacity = 255);
  uint8_t TestTxPower(uint8_t arg, std::chrono::milliseconds timeout);
  SjcBytes TestSJC(std::chrono::milliseconds timeout);
  void TestFreqCfg(uint32_t freq, std::chrono::milliseconds timeout);
  uint16_t TestBlPower(uint8_t arg, std::chrono::milliseconds timeout);
  // Writes the data of every frame to the file at path (UTF-8; a path that
  // is not, or that holds a zero byte, is refused with UHF_RFID_ERR_PARAM).
  void TestSensitivity(uint8_t mode, uint32_t parameter, std::chrono::milliseconds timeout,
                       const std::string& path);
  void SwitchRfPower(uint8_t on);

  class Impl;

 private:
  friend class ReaderGroup;  // runs the reader's inventory on its own thread
  explicit Reader(std::unique_ptr<Impl> impl) noexcept;
  void RunInventoryOp(const InventoryOptions& options, const TagCallback& onTag,
                      InventoryStats& stats);
  std::unique_ptr<Impl> impl_;
};

}  // namespace uhf
