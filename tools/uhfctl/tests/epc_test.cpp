// epc decode / encode / tid, inventory --decode and write --epc-uri, run as
// the built tool, against the simulator where a reader is involved.  The
// EPCs are the GS1 EPC Tag Data Standard's examples.
#include <gtest/gtest.h>

#include "iso_field.h"
#include "run_tool.h"
#include "scripted_reader.h"

namespace uhfctl_test {
namespace {

using uhfctl::Json;

// The fourth hex digit pair of numbers can be read by hand: 30 is the sgtin-96 header, and 74 is
// 011 101 00, that is filter 3, partition 5 and two bits of the company prefix. The tag URI
// carries the filter as "3."; the identity URI leaves it out.
const char* const kSgtinHex = "3074257BF7194E4000001A85";
const char* const kSgtinUri = "urn:epc:id:sgtin:0614141.812345.6789";
const char* const kSgtinTagUri = "urn:epc:tag:sgtin-96:3.0614141.812345.6789";
const char* const kSsccHex = "3174257BF4499602D2000000";
const char* const kSsccUri = "urn:epc:id:sscc:0614141.1234567890";
// Starts with E2, which is no header that the decoder knows, so this tag stands for one without a
// GS1 EPC.
const char* const kPlainTag = "E20068940000401234567801";

// Expects a single JSON line. The function returns a value, so it cannot use ASSERT; callers check
// is_object() before they call at(), which keeps a run without output from ending in an exception.
Json OneJsonLine(const RunResult& r) {
  std::string why;
  auto lines = r.JsonLines(&why);
  EXPECT_EQ(lines.size(), 1u) << why << r.out;
  return lines.empty() ? Json() : lines[0];
}

TEST(EpcCommand, DecodeShowsFieldsUrisAndElementString) {
  RunResult r = RunTool({"epc", "decode", kSgtinHex});
  ASSERT_EQ(r.status, 0) << r.err;
  // The element string regroups the fields: the 8 of 812345 moves to the front, then come 0614141
  // and 12345, and the final 8 is the check digit: 8 0614141 12345 8.
  for (const char* want :
       {"sgtin-96", "company_prefix  0614141", "item_reference  812345", "serial          6789",
        kSgtinUri, kSgtinTagUri, "(01)80614141123458(21)6789"}) {
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n" << r.out;
  }

  r = RunTool({"--json", "epc", "decode", kSsccHex});
  ASSERT_EQ(r.status, 0) << r.err;
  Json j = OneJsonLine(r);
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j.at("scheme").get<std::string>(), "sscc-96");
  EXPECT_EQ(j.at("uri").get<std::string>(), kSsccUri);
  EXPECT_EQ(j.at("tag_uri").get<std::string>(), "urn:epc:tag:sscc-96:3.0614141.1234567890");
  // Built the same way: the 1 of the serial reference leads, then 0614141, 234567890 and the check
  // digit 8.
  EXPECT_EQ(j.at("element_string").get<std::string>(), "(00)106141412345678908");
  EXPECT_EQ(j.at("fields").at("serial_reference").get<std::string>(), "1234567890");
}

TEST(EpcCommand, WhatDoesNotDecodeIsShownAndFails) {
  // Unknown header: the raw hex, exit status 1.
  RunResult r = RunTool({"--json", "epc", "decode", "E2003412"});
  EXPECT_EQ(r.status, 1);
  Json j = OneJsonLine(r);
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j.at("scheme").get<std::string>(), "unknown");
  EXPECT_EQ(j.at("hex").get<std::string>(), "E2003412");
  // The uri member is present but empty when nothing was decoded, so at() must not throw here.
  EXPECT_EQ(j.at("uri").get<std::string>(), "");

  // SGTIN-96 header with partition 7: invalid, the field named.
  r = RunTool({"--json", "epc", "decode", "303C00000000000000000000"});
  EXPECT_EQ(r.status, 1);
  j = OneJsonLine(r);
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j.at("scheme").get<std::string>(), "invalid");
  // The byte 3C is 001 111 00: filter 1 and partition 7. The header is recognised, so the result
  // is "invalid" with a field name and not "unknown".
  EXPECT_EQ(j.at("error_field").get<std::string>(), "partition");
  EXPECT_EQ(j.at("header_scheme").get<std::string>(), "sgtin-96");

  // With a PC word whose toggle bit says ISO AFI, the same bits are no GS1 EPC.
  r = RunTool({"--json", "epc", "decode", "--pc", "0x3100", kSgtinHex});
  EXPECT_EQ(r.status, 1);
  j = OneJsonLine(r);
  ASSERT_TRUE(j.is_object());
  // 0x3100 differs from 0x3000, the PC word of a six-word EPC, in the bit 0x0100. That bit alone
  // turns a valid SGTIN into "unknown".
  EXPECT_EQ(j.at("scheme").get<std::string>(), "unknown");

  r = RunTool({"epc", "decode", "30zz"});
  // Text that is not hex is a usage error with status 2, unlike well-formed hex that does not
  // decode, which gives 1.
  EXPECT_EQ(r.status, 2);
}

TEST(EpcCommand, EncodePrintsTheHex) {
  RunResult r = RunTool({"epc", "encode", kSgtinTagUri});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kSgtinHex) + "\n");

  // SGTIN-198 with an escaped '/': 'A' and '/' in 7 bits after the header bits
  r = RunTool({"--json", "epc", "encode", "urn:epc:tag:sgtin-198:3.0614141.812345.A%2Fb"});
  ASSERT_EQ(r.status, 0) << r.err;
  Json j = OneJsonLine(r);
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j.at("epc").get<std::string>(), "3674257BF7194E60AFC400000000000000000000000000000000");
  // 198 bits are padded to whole 16-bit words: 13 words are 208 bits, or 52 hex digits. The PC
  // word holds the word count in its top five bits: 13 << 11 = 0x6800.
  EXPECT_EQ(j.at("words").get<int64_t>(), 13);
  EXPECT_EQ(j.at("pc").get<std::string>(), "0x6800");

  r = RunTool({"epc", "encode", kSgtinUri});  // pure identity: no filter, no size
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("tag URI"), std::string::npos) << r.err;
}

TEST(EpcCommand, Tid) {
  RunResult r = RunTool({"--json", "epc", "tid", "E280110520000123456789AB"});
  ASSERT_EQ(r.status, 0) << r.err;
  Json j = OneJsonLine(r);
  ASSERT_TRUE(j.is_object());
  // The digits split as E2, 801, 105, 2000 and 0123456789AB. The low nine bits of 0x801 give the
  // maker 1, and 105 is the model number.
  EXPECT_EQ(j.at("mdid").get<int64_t>(), 1);
  EXPECT_EQ(j.at("maker").get<std::string>(), "Impinj");
  EXPECT_EQ(j.at("model").get<int64_t>(), 0x105);
  EXPECT_EQ(j.at("serial").get<std::string>(), "0123456789AB");
  // Two bytes end before the maker and model are complete, so the command fails with status 1.
  EXPECT_EQ(RunTool({"epc", "tid", "E200"}).status, 1);
}

TEST(EpcInventory, DecodeShowsTheUrisOfTheGs1DemoTags) {
  RunResult r = RunTool({"--sim", "inventory", "--decode", "--duration", "0.3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("EPC URI"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(std::string(kSgtinHex) + " "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(kSgtinUri), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(kSsccUri), std::string::npos) << r.out;

  r = RunTool({"--sim", "--json", "inventory", "--decode", "--duration", "0.3"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Keyed by UII, so a tag that is read several times in the inventory still makes one entry.
  std::map<std::string, std::string> scheme, uri;
  for (const Json& line : r.JsonLines()) {
    if (line.at("type").get<std::string>() != "read") continue;
    const std::string uii = line.at("uii").get<std::string>();
    scheme[uii] = line.at("epcScheme").get<std::string>();
    // The epcUri member is optional. It is looked up without throwing, and reads that lack it add
    // nothing to the map.
    if (const Json* u = uhfctl::FindMember(line, "epcUri")) uri[uii] = u->get<std::string>();
  }
  EXPECT_EQ(scheme[kSgtinHex], "sgtin-96");
  EXPECT_EQ(scheme[kSsccHex], "sscc-96");
  EXPECT_EQ(scheme[kPlainTag], "unknown");
  // 0x30 starts the 128-bit demo UII, but its last 32 bits are not zero padding
  EXPECT_EQ(scheme["303132333435363738393A3B3C3D3E3F"], "invalid");
  // Comparing the whole map checks both sides: the two GS1 tags have the right URI, and no other
  // read carries one.
  EXPECT_EQ(uri,
            (std::map<std::string, std::string>{{kSgtinHex, kSgtinUri}, {kSsccHex, kSsccUri}}));

  // Without --decode there is no such column.
  r = RunTool({"--sim", "inventory", "--duration", "0.1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("EPC URI"), std::string::npos);
  EXPECT_EQ(r.out.find(kSgtinUri), std::string::npos);
}

using EpcWrite = ScriptedReader;

TEST_F(EpcWrite, EpcUriWritesThePcAndTheEpcOfOneTag) {
  RunResult r = RunTool({"--tcp", Tcp(), "write", "--uii", kPlainTag, "--epc-uri",
                         "urn:epc:tag:sscc-96:1.0614141.1234567890"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  sim_.WithModel([](uhfsim::ReaderModel& m) {
    int found = 0;
    // Counts the tags that hold the complete new content. The size test comes first because words
    // up to index 7 are read. Word 1 is the PC, 0x3000 for six words, and the EPC follows from
    // word 2.
    for (const uhfsim::IsoTag& t : m.isoField.tags) {
      const auto& epc = t.banks[uhfsim::kBankEpc];
      // filter 1 instead of 3: 001 101 00 = 0x34 in place of 0x74
      if (epc.size() >= 8 && epc[1] == 0x3000 && epc[2] == 0x3134 && epc[3] == 0x257B &&
          epc[4] == 0xF449 && epc[5] == 0x9602 && epc[6] == 0xD200 && epc[7] == 0x0000) {
        ++found;
      }
    }
    // Exactly one match: zero would mean that the write was lost, two that it also hit a tag
    // outside the --uii filter.
    EXPECT_EQ(found, 1);
  });
  // The tag now decodes to the new SSCC, and the other tags are as they were.
  r = RunTool({"--tcp", Tcp(), "--json", "inventory", "--decode", "--duration", "0.3"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::set<std::string> uiis;
  for (const Json& line : r.JsonLines()) {
    if (line.at("type").get<std::string>() == "read") uiis.insert(line.at("uii").get<std::string>());
  }
  EXPECT_EQ(uiis.count("3134257BF4499602D2000000"), 1u);
  EXPECT_EQ(uiis.count(kPlainTag), 0u);
  // The old SSCC tag and the rewritten one differ just in the filter value, 3174... against
  // 3134..., so both must show up as separate UIIs.
  EXPECT_EQ(uiis.count(kSsccHex), 1u);
  // Eight distinct UIIs in total; a tag overwritten by mistake with the same EPC would lower this
  // count.
  EXPECT_EQ(uiis.size(), 8u);
}

TEST_F(EpcWrite, EpcUriErrors) {
  // The status tells where a case stops: 2 for a wrong combination or value on the command line, 1
  // for the write that the tag itself refuses. With --verify the tag would have to be found again
  // by a UII that the write has just replaced.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"write", "--epc-uri", "urn:epc:tag:sgtin-96:9.0614141.812345.6789"}, 2, "filter"},
      {{"write", "--epc-uri", kSgtinTagUri, "--data", "1234"}, 2, "excludes"},
      {{"write", "--epc-uri", kSgtinTagUri, "--bank", "user"}, 2, "excludes"},
      {{"write"}, 2, "--data or --epc-uri"},
      {{"write", "--uii", kPlainTag, "--epc-uri", kSgtinTagUri, "--verify"}, 2, "old --uii"},
      // 1 + 13 words from word 1 do not fit the 10-word EPC bank of the demo tag
      {{"write", "--uii", kPlainTag, "--epc-uri", "urn:epc:tag:sgtin-198:3.0614141.812345.Mary"},
       1,
       "memory overrun"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--tcp", Tcp()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunTool(args);
    SCOPED_TRACE(args.back());
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // Both streams are searched together, so the test does not depend on whether a message is
    // printed as an error or as part of the result table.
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
  }
  // Nothing was written to any EPC bank.
  sim_.WithModel([](uhfsim::ReaderModel& m) {
    for (const uhfsim::IsoTag& t : m.isoField.tags) {
      // The high byte of word 2 is the EPC header. 0x36 is that of sgtin-198, so finding it would
      // mean that the overrunning write had left its beginning on a tag.
      EXPECT_NE(t.banks[uhfsim::kBankEpc][2] >> 8, 0x36);
    }
  });
}

}  // namespace
}  // namespace uhfctl_test
