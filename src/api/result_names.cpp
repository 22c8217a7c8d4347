// Keep in step with the result codes of include/uhf_rfid.h.
#include "api/result_names.h"

#include "uhf_rfid.h"

namespace uhf {

namespace {
// Maps int32_t result codes to their symbolic names and short meanings through one constant table
// that both functions share. ResultNames hands out the table itself for a caller to walk, while
// FindResultName scans it from the top for one code. Both depend on the closing row, whose null
// name marks the end because the table carries no separate count. A new row must therefore go
// above that one and have a non-null name, or walks would stop early and miss the rows after it.
// The table is constant and never modified here, so lookups need no set-up call or lock.
const ResultName kNames[] = {
    {UHF_RFID_OK, "UHF_RFID_OK", "success"},
    {UHF_RFID_ERR_HANDLE, "UHF_RFID_ERR_HANDLE", "invalid or closed handle, or a bad open argument"},
    {UHF_RFID_ERR_OPEN_PORT, "UHF_RFID_ERR_OPEN_PORT", "the serial port could not be opened"},
    {UHF_RFID_ERR_TRANSPORT, "UHF_RFID_ERR_TRANSPORT", "transport set-up or I/O failure"},
    {UHF_RFID_ERR_PARAM, "UHF_RFID_ERR_PARAM", "null pointer or argument out of range (or reader status 0x01)"},
    {UHF_RFID_ERR_STATUS_03, "UHF_RFID_ERR_STATUS_03", "reader status 0x03"},
    {UHF_RFID_ERR_STATUS_02, "UHF_RFID_ERR_STATUS_02", "reader status 0x02"},
    {UHF_RFID_ERR_STATUS_12, "UHF_RFID_ERR_STATUS_12", "reader status 0x12"},
    {UHF_RFID_ERR_STATUS_14, "UHF_RFID_ERR_STATUS_14", "reader status 0x14"},
    {UHF_RFID_ERR_STATUS_15, "UHF_RFID_ERR_STATUS_15", "reader status 0x15"},
    {UHF_RFID_ERR_STATUS_16, "UHF_RFID_ERR_STATUS_16", "reader status 0x16"},
    {UHF_RFID_ERR_STATUS_17, "UHF_RFID_ERR_STATUS_17", "reader status 0x17"},
    {UHF_RFID_ERR_STATUS_21, "UHF_RFID_ERR_STATUS_21", "reader status 0x21"},
    {UHF_RFID_ERR_STATUS_22, "UHF_RFID_ERR_STATUS_22", "reader status 0x22"},
    {UHF_RFID_ERR_RESPONSE, "UHF_RFID_ERR_RESPONSE", "the reply's length or content is not what the command expects"},
    {UHF_RFID_ERR_BUFFER_SMALL, "UHF_RFID_ERR_BUFFER_SMALL", "the caller's capacity is below the reader's item count"},
    {UHF_RFID_ERR_TIMEOUT, "UHF_RFID_ERR_TIMEOUT", "no complete response before the deadline"},
    {UHF_RFID_ERR_SEND, "UHF_RFID_ERR_SEND", "no open transport, or the frame was not written whole"},
    {UHF_RFID_ERR_RECEIVE, "UHF_RFID_ERR_RECEIVE", "no open transport, or the read failed"},
    {UHF_RFID_ERR_STATUS_FF, "UHF_RFID_ERR_STATUS_FF", "reader status 0xFF"},
    {UHF_RFID_ERR_NOT_CONNECTED, "UHF_RFID_ERR_NOT_CONNECTED", "the socket is not connected"},
    {UHF_RFID_ERR_CONN_RESET, "UHF_RFID_ERR_CONN_RESET", "the reader reset the connection"},
    {UHF_RFID_ERR_CRC, "UHF_RFID_ERR_CRC", "the awaited response failed its CRC"},
    // ---- tag errors ----
    {UHF_RFID_ERR_TAG_OTHER, "UHF_RFID_ERR_TAG_OTHER", "tag error 0x00: other error"},
    {UHF_RFID_ERR_TAG_NOT_SUPPORTED, "UHF_RFID_ERR_TAG_NOT_SUPPORTED", "tag error 0x01: not supported"},
    {UHF_RFID_ERR_TAG_PRIVILEGES, "UHF_RFID_ERR_TAG_PRIVILEGES", "tag error 0x02: insufficient privileges"},
    {UHF_RFID_ERR_TAG_MEMORY_OVERRUN, "UHF_RFID_ERR_TAG_MEMORY_OVERRUN", "tag error 0x03: memory overrun"},
    {UHF_RFID_ERR_TAG_MEMORY_LOCKED, "UHF_RFID_ERR_TAG_MEMORY_LOCKED", "tag error 0x04: memory locked"},
    {UHF_RFID_ERR_TAG_CRYPTO_SUITE, "UHF_RFID_ERR_TAG_CRYPTO_SUITE", "tag error 0x05: crypto suite error"},
    {UHF_RFID_ERR_TAG_NOT_ENCAPSULATED, "UHF_RFID_ERR_TAG_NOT_ENCAPSULATED", "tag error 0x06: command not encapsulated"},
    {UHF_RFID_ERR_TAG_BUFFER_OVERFLOW, "UHF_RFID_ERR_TAG_BUFFER_OVERFLOW", "tag error 0x07: response buffer overflow"},
    {UHF_RFID_ERR_TAG_SECURITY_TIMEOUT, "UHF_RFID_ERR_TAG_SECURITY_TIMEOUT", "tag error 0x08: security timeout"},
    {UHF_RFID_ERR_TAG_POWER, "UHF_RFID_ERR_TAG_POWER", "tag error 0x0B: insufficient power"},
    {UHF_RFID_ERR_TAG_88, "UHF_RFID_ERR_TAG_88", "tag error 0x88 (reader-defined)"},
    {UHF_RFID_ERR_TAG_81, "UHF_RFID_ERR_TAG_81", "tag error 0x81 (reader-defined)"},
    {UHF_RFID_ERR_TAG_82, "UHF_RFID_ERR_TAG_82", "tag error 0x82 (reader-defined)"},
    {UHF_RFID_ERR_TAG_83, "UHF_RFID_ERR_TAG_83", "tag error 0x83 (reader-defined)"},
    // ---- end of tag errors ----
    {0, nullptr, nullptr},
};
}  // namespace

// Returns a pointer to the first row of static storage, so the caller must not free it and it
// stays valid while the library is loaded. Walk it until name is null.
const ResultName* ResultNames() { return kNames; }

// The result points into the shared table and is not a copy. Test it for null before reading name
// or meaning.
const ResultName* FindResultName(int32_t code) {
  // The end test looks at name because the closing row's code is 0, which is also a value a caller
  // may ask for. Testing name first keeps that row from ever being returned as a match.
  for (const ResultName* e = kNames; e->name != nullptr; ++e) {
    // The first match wins, so a second row with the same code would never be found here. The scan
    // does not rely on the rows being sorted.
    if (e->code == code) return e;
  }
  return nullptr;
}

}  // namespace uhf
