// The conformance scenario's steps through the C++ reader (uhf::Reader):
// reads the steps on stdin, one per line, and prints what each gave, one
// line each (tests/conformance/run.py compares the faces).
//   face_cpp PORT
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "uhf_rfid/reader.hpp"
#include "uhf_rfid/reader_c.h"  // the names of the ends

namespace {

using Bytes = std::vector<uint8_t>;

// A lone last digit is dropped, as in face_c: "E2003" gives E2 00. Unlike there, the length has no
// upper bound, and a pair that does not start as a number makes std::stoi throw instead of
// counting as 0.
Bytes FromHex(const std::string& hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  return b;
}

std::string Hex(const Bytes& b) {
  std::string s;
  // Room for two digits and the terminator.
  char x[3];
  for (uint8_t v : b) {
    std::snprintf(x, sizeof x, "%02X", v);
    s += x;
  }
  return s;
}

// key=value arguments of a step.
long Arg(const std::vector<std::string>& words, const std::string& key, long otherwise) {
  for (const std::string& w : words) {
    // The comparison covers the key and its '=', so a longer key with the same beginning does not
    // match. For "silence=500" the first 8 characters equal "silence=" and std::stol reads "500".
    // A word shorter than that simply compares unequal.
    if (w.compare(0, key.size() + 1, key + "=") == 0) return std::stol(w.substr(key.size() + 1));
  }
  return otherwise;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: face_cpp PORT < steps\n";
    return 2;
  }
  std::error_code ec;
  // Address and 3 second limit match face_c's open call, so that a failed open gives comparable
  // lines. The failure comes back in ec and ends the run with exit code 1.
  uhf::Reader r = uhf::Reader::Tcp("127.0.0.1", static_cast<uint16_t>(std::stoi(argv[1])),
                                   std::chrono::seconds(3), ec);
  if (ec) {
    std::cout << "open error=" << uhf::ResultName(ec.value()) << "\n";
    return 1;
  }
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string t; in >> t;) w.push_back(t);
    if (w.empty()) continue;
    const std::string& op = w[0];
    std::string extra;
    // Each step runs inside Try, and the error_code it returns becomes the step's result. The
    // lambda captures extra by reference, which is how a step's values reach the line printed
    // after Try returns.
    const std::error_code e = r.Try([&](uhf::Reader& x) {
      if (op == "inventory") {
        uhf::InventoryOptions o;
        // The same three settings and fallbacks as in face_c; the other options keep what
        // InventoryOptions starts with.
        o.maxReads = static_cast<size_t>(Arg(w, "max_reads", 0));
        o.duration = std::chrono::milliseconds(Arg(w, "duration", 0));
        o.silenceLimit = std::chrono::milliseconds(Arg(w, "silence", 2000));
        std::error_code ie;
        // The overload with an error_code hands back the stats even when the inventory ends in an
        // error. So extra is filled first and the error thrown afterwards, which keeps the counts
        // for the step's line.
        const uhf::InventoryStats s = x.Inventory(o, [](const uhf::TagRead&) { return true; }, ie);
        extra = " reads=" + std::to_string(s.reads) + " damaged=" + std::to_string(s.damaged) +
                " crc=" + std::to_string(s.crcErrors) + " malformed=" + std::to_string(s.malformed) +
                " end=" + uhf_reader_end_name(static_cast<int32_t>(s.end)) + " restarts=" + std::to_string(s.restarts);
        if (ie) throw uhf::Error(ie.value(), "inventory");
      } else if (op == "temperature") {
        (void)x.GetTemperature();
      } else if (op == "set_rf_power") {
        // w.at throws when a word is missing, so a step that is too short never reaches the
        // reader.
        x.SetRFPower(static_cast<uint8_t>(std::stoi(w.at(1))), static_cast<uint8_t>(std::stoi(w.at(2))));
      } else if (op == "rf_power") {
        const uhf::BytePair p = x.GetRFPower();
        extra = " value=" + std::to_string(p.first) + "," + std::to_string(p.second);
      } else if (op == "write_uii") {
        // Both vectors must outlive the call below, which is given only their pointers and sizes.
        const Bytes uii = FromHex(w.at(1)), data = FromHex(w.at(4));
        x.WriteTagData({uii.data(), uii.size()}, static_cast<uhf::MemBank>(std::stoi(w.at(2))),
                       static_cast<uint16_t>(std::stoi(w.at(3))), {data.data(), data.size()});
      } else if (op == "read_uii") {
        const Bytes uii = FromHex(w.at(1));
        const Bytes data = x.ReadTagData({uii.data(), uii.size()},
                                         static_cast<uhf::MemBank>(std::stoi(w.at(2))),
                                         static_cast<uint16_t>(std::stoi(w.at(3))),
                                         static_cast<uint8_t>(std::stoi(w.at(4))));
        extra = " data=" + Hex(data);
      } else {
        throw std::invalid_argument("unknown step " + op);
      }
    });
    // std::endl also flushes, so each line leaves as soon as its step is done, as with face_c's
    // fflush.
    std::cout << op << " error=" << uhf::ResultName(e ? e.value() : 0) << extra << std::endl;
  }
  return 0;
}
