// Keep in step with the result codes of include/uhf_rfid.h.
#include "api/result_names.h"

#include "uhf_rfid.h"

namespace uhf {

namespace {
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
    // ---- end of tag errors ----
    {0, nullptr, nullptr},
};
}  // namespace

const ResultName* ResultNames() { return kNames; }

const ResultName* FindResultName(int32_t code) {
  for (const ResultName* e = kNames; e->name != nullptr; ++e) {
    if (e->code == code) return e;
  }
  return nullptr;
}

}  // namespace uhf
