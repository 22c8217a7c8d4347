// epc: decodes and encodes EPCs after the GS1 EPC Tag Data Standard and
// decodes TIDs, without a reader; and the EPC parts of the inventory and
// write commands.
#include <map>

#include "epc_view.h"
#include "uhf_rfid/epc.hpp"

namespace uhfctl {

namespace {

// Set while the command line is parsed, through the flag AddDecodeFlag registers, and read
// afterwards by WithEpcColumn and AddEpcUri. Both must therefore run after parsing.
bool g_decode = false;  // inventory --decode

constexpr uint16_t kPcWordAddress = 1;  // EPC bank: CRC at word 0, PC at 1, EPC from 2

// One above the largest 16-bit value. The --pc option is capped at 0xFFFF, so a PC word of 0 still
// counts as given, and the field has to be wider than 16 bits to hold this mark.
constexpr uint32_t kNoPc = 0x10000;

struct EpcArgs {
  std::string text;     // HEX or URI
  uint32_t pc = kNoPc;  // --pc, when given
};

// Keyed by field name, so a name that occurred twice would keep its last value.
Json FieldsJson(const uhf::epc::Result& r) {
  Json fields = Json::object();
  for (const uhf::epc::Field& f : r.fields) fields[f.name] = f.value;
  return fields;
}

int RunDecode(Session& s, const EpcArgs& a) {
  auto bytes = ParseHex(a.text);
  if (!bytes) return s.out.Error("'" + a.text + "' is not a hex byte string", kExitUsage);
  // The cast loses nothing: kNoPc is ruled out by the test and --pc accepts at most 0xFFFF.
  // Without a PC the length comes from the bytes given.
  const uhf::epc::Result r = a.pc != kNoPc ? uhf::epc::DecodeWithPc(static_cast<uint16_t>(a.pc),
                                                                    bytes->data(), bytes->size())
                                           : uhf::epc::Decode(*bytes);
  if (s.out.json()) {
    Json j = Json::object();
    j["type"] = "epc";
    j["scheme"] = r.scheme;
    j["uri"] = r.uri;
    j["tag_uri"] = r.tag_uri;
    j["element_string"] = r.element_string;
    j["fields"] = FieldsJson(r);
    j["hex"] = r.hex;
    j["raw_uri"] = r.raw_uri;
    // These three keys appear just when they have something to say, so a script can test for their
    // presence. The keys above are written in each case, even when their value is empty.
    if (!r.error.empty()) j["error"] = r.error;
    if (!r.error_field.empty()) j["error_field"] = r.error_field;
    if (!r.header_scheme.empty()) j["header_scheme"] = r.header_scheme;
    s.out.JsonLine(j);
  } else {
    Record rec;
    rec.Add("scheme", "scheme", r.scheme);
    if (!r.header_scheme.empty()) rec.Add("header_scheme", "header says", r.header_scheme);
    for (const uhf::epc::Field& f : r.fields) rec.Add(f.name, f.name, f.value);
    // The text form leaves the URIs out when decoding failed, while the JSON form carries them as
    // they are. The hex and raw URI below are printed either way.
    if (r.ok()) {
      rec.Add("uri", "URI", r.uri).Add("tag_uri", "tag URI", r.tag_uri);
      if (!r.element_string.empty()) rec.Add("element_string", "element string", r.element_string);
    }
    rec.Add("hex", "hex", r.hex).Add("raw_uri", "raw URI", r.raw_uri);
    if (!r.error.empty()) rec.Add("error", "error", r.error);
    s.out.Print(rec);
  }
  // Not decoding is the answer to the question, but not a success.
  return r.ok() ? kExitOk : kExitFailure;
}

int RunEncode(Session& s, const EpcArgs& a) {
  const uhf::epc::Encoding e = uhf::epc::EncodeUri(a.text);
  if (!e.ok()) return s.out.Error("cannot encode '" + a.text + "': " + e.error);
  if (s.out.json()) {
    Json j = Json::object();
    j["type"] = "epc";
    j["epc"] = e.Hex();
    j["words"] = static_cast<unsigned long long>(e.Words());
    // PcWord takes the length in bytes, while the PC's length field counts 16-bit words: a 96-bit
    // EPC is 12 bytes, so its length field is 6.
    j["pc"] = HexWord(uhf::epc::PcWord(e.epc.size()));
    j["tag_uri"] = a.text;
    s.out.JsonLine(j);
  } else {
    // Bare hex with no label, so the line can be handed on as it is, for instance to "epc decode".
    s.out.TextLine(e.Hex());
  }
  return kExitOk;
}

int RunTid(Session& s, const EpcArgs& a) {
  auto bytes = ParseHex(a.text);
  if (!bytes) return s.out.Error("'" + a.text + "' is not a hex byte string", kExitUsage);
  const uhf::epc::Tid t = uhf::epc::DecodeTid(bytes->data(), bytes->size());
  if (!t.ok) return s.out.Error("cannot decode the TID: " + t.error);
  Record rec;
  rec.Add("class", "allocation class", t.allocation_class,
          HexByte(t.allocation_class) + " " + t.allocation_name);
  // The allocation class decides which of the decoded fields apply: mask designer and model for
  // 0xE2, manufacturer for 0xE0. A TID of another class shows its class and whatever serial was
  // decoded.
  if (t.allocation_class == 0xE2) {
    rec.Add("xtid", "XTID", t.xtid)
        .Add("security", "security", t.security)
        .Add("file", "file", t.file)
        .Add("mdid", "mask designer", t.mask_designer,
             HexWord(t.mask_designer) + (t.maker.empty() ? "" : " " + t.maker));
    if (!t.maker.empty()) rec.Add("maker", "maker", t.maker);
    rec.Add("model", "model", t.model, HexWord(t.model));
    // A header of 0 is left out even when the XTID flag is set.
    if (t.xtid && t.xtid_header)
      rec.Add("xtidHeader", "XTID header", t.xtid_header, HexWord(t.xtid_header));
  } else if (t.allocation_class == 0xE0) {
    rec.Add("manufacturer", "manufacturer", t.manufacturer, HexByte(t.manufacturer));
  }
  if (t.serial_bits) rec.Add("serialBits", "serial bits", t.serial_bits);
  if (!t.serial.empty()) rec.Add("serial", "serial", t.serial);
  s.out.Print(rec, "tid");
  return kExitOk;
}

}  // namespace

void RegisterEpcCommands(Tool& tool) {
  // Static because the options keep the addresses of these fields and the callbacks read them
  // after this function has returned. Each sub-command has its own set, so the defaults of one
  // cannot be disturbed by another.
  static EpcArgs decode, encode, tid;
  CLI::App* epc = tool.app.add_subcommand(
      "epc",
      "decode and encode EPCs (GS1 EPC Tag Data Standard) and decode TIDs; needs no "
      "reader");
  // Exactly one sub-command must follow; "epc" alone is a command-line error.
  epc->require_subcommand(1);

  CLI::App* cmd = epc->add_subcommand(
      "decode",
      "show the scheme, the fields, the pure-identity URI, the tag URI and the GS1 "
      "element string of an EPC given in hex");
  cmd->add_option("HEX", decode.text, "the EPC bits (the UII of a report, EPC bank word 2 on)")
      ->required();
  AddNumber(cmd, "--pc", &decode.pc, "the tag's PC word: its length field sizes the EPC", 0xFFFF);
  tool.BindOffline(cmd, [](Session& s) { return RunDecode(s, decode); });

  cmd =
      epc->add_subcommand("encode", "print the EPC of a tag URI (urn:epc:tag:sgtin-96:...) in hex");
  cmd->add_option("URI", encode.text, "the tag URI; %-escapes in alphanumeric parts")->required();
  tool.BindOffline(cmd, [](Session& s) { return RunEncode(s, encode); });

  cmd = epc->add_subcommand(
      "tid", "show the allocation class, mask designer, model and serial of a TID in hex");
  cmd->add_option("HEX", tid.text, "the TID bank from word 0")->required();
  tool.BindOffline(cmd, [](Session& s) { return RunTid(s, tid); });
}

void AddDecodeFlag(CLI::App* cmd) {
  cmd->add_flag("--decode", g_decode,
                "decode each EPC (GS1 EPC Tag Data Standard) and show its pure-identity URI");
}

// Returns a copy, so the caller's column list stays as it was. The key "epcUri" must match the one
// AddEpcUri writes into the rows.
std::vector<Column> WithEpcColumn(const std::vector<Column>& columns) {
  std::vector<Column> out = columns;
  if (g_decode) out.push_back({"epcUri", "EPC URI"});
  return out;
}

// Adds the decoded EPC to one inventory row. The PC word is passed along because its length field,
// not the size of the UII, says where the EPC ends.
void AddEpcUri(Json& row, uint16_t pc, const std::vector<uint8_t>& uii) {
  if (!g_decode) return;
  const uhf::epc::Result r = uhf::epc::DecodeWithPc(pc, uii.data(), uii.size());
  // With the flag on, each row gets a scheme, but a URI only if the EPC decoded. The error text is
  // added for the scheme "invalid" alone, so a row can have neither URI nor error.
  row["epcScheme"] = r.scheme;
  if (r.ok()) row["epcUri"] = r.uri;
  if (r.scheme == "invalid") row["epcError"] = r.error;
}

// Call this after --data, --bank and --ptr have been added to the command, since get_option throws
// for an unknown name. The three pointers are written during parsing, so they must outlive this
// call.
void AddEpcUriOption(CLI::App* cmd, uint8_t* bank, uint16_t* ptr, std::vector<uint8_t>* data) {
  CLI::Option* dataOpt = cmd->get_option("--data");
  // Either option can now supply the data, so --data may be missing. The parse-complete callback
  // below enforces that one of the two is there.
  dataOpt->required(false);
  CLI::Option* uriOpt =
      cmd->add_option_function<std::string>(
             "--epc-uri",
             [bank, ptr, data](const std::string& uri) {
               // Encoding happens while the command line is parsed, so a bad URI ends as a usage
               // error before the command runs.
               const uhf::epc::Encoding e = uhf::epc::EncodeUri(uri);
               if (!e.ok()) throw CLI::ValidationError("--epc-uri", e.error);
               const uint16_t pc = uhf::epc::PcWord(e.epc.size());
               // The PC word goes first, high byte first, then the EPC. A 12-byte EPC gives 14
               // bytes, which fill words 1 to 7 of the bank.
               data->assign({static_cast<uint8_t>(pc >> 8), static_cast<uint8_t>(pc)});
               data->insert(data->end(), e.epc.begin(), e.epc.end());
               *bank = 1;
               *ptr = kPcWordAddress;
             },
             "write this EPC (a tag URI, urn:epc:tag:sgtin-96:...) with its PC word to the "
             "EPC bank from word 1, in place of --data, --bank and --ptr")
          ->type_name("URI");
  // The URI callback writes the same variables as these three options, so giving both is refused
  // instead of letting one silently overwrite the other.
  uriOpt->excludes(dataOpt);
  uriOpt->excludes(cmd->get_option("--bank"));
  uriOpt->excludes(cmd->get_option("--ptr"));
  // Covers what excludes() cannot express: at least one of the two must be given. CLI11 keeps a
  // single parse-complete callback per command, so setting another on this command would replace
  // these checks.
  cmd->parse_complete_callback([cmd, dataOpt, uriOpt]() {
    if (dataOpt->count() == 0 && uriOpt->count() == 0) {
      throw CLI::RequiredError("--data or --epc-uri");
    }
    // The read-back would look for the tag under the UII it no longer has.
    if (uriOpt->count() && cmd->count("--verify") && cmd->count("--uii")) {
      throw CLI::ValidationError("--verify",
                                 "cannot find the tag by its old --uii after --epc-uri changed it");
    }
  });
}

}  // namespace uhfctl
