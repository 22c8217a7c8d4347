// What the tool prints: readable tables by default, one JSON object per line
// with --json.  Results of the library are always shown with their code,
// name and meaning.  Diagnostics go to stderr; with --json a failure is also
// written to stdout as an object so that scripts see it in the stream.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "uhfctl_json.h"

namespace uhfctl {

// "-238 UHF_RFID_ERR_TIMEOUT: no complete response before the deadline";
// a positive value is a reader status without a code of its own.
std::string DescribeResult(int32_t code);
// {"code": -238, "name": "UHF_RFID_ERR_TIMEOUT", "meaning": "..."}
Json ResultJson(int32_t code);

// Exit statuses of the tool.
enum Exit : int {
  kExitOk = 0,
  kExitFailure = 1,     // an operation failed (the reader or the library said so)
  kExitUsage = 2,       // bad command line or input file
  kExitConnection = 3,  // the connection could not be opened
};

// A record of named values: a two-column table in text, one object in JSON.
class Record {
 public:
  // key: the JSON member name; label: the text table's left column; text:
  // the text cell when it should differ from the value's plain text.
  Record& Add(std::string key, std::string label, Json value, std::string text = {});
  Json ToJson() const;
  bool Empty() const { return fields_.empty(); }

 private:
  friend class Output;
  struct Field {
    std::string key, label, text;
    Json value;
  };
  std::vector<Field> fields_;
};

// Columns of a table: JSON key and heading.
struct Column {
  std::string key;
  std::string heading;
};

class Output {
 public:
  Output(bool json, FILE* out = stdout, FILE* err = stderr) : json_(json), out_(out), err_(err) {}

  bool json() const { return json_; }
  FILE* out() const { return out_; }

  // Prints a record; in JSON the object gets a leading "type" member when
  // type is not empty.
  void Print(const Record& record, const std::string& type = {});
  // Prints rows of a table (each row an object with the columns' keys).  In
  // JSON each row is one line with the given type.
  void PrintTable(const std::vector<Column>& columns, const std::vector<Json>& rows,
                  const std::string& type);
  // A JSON line, printed only in JSON mode.
  void JsonLine(const Json& object);
  // A line of text, printed only in text mode.
  void TextLine(const std::string& line);

  // Reports a failed operation and returns kExitFailure.  A reason, when
  // the tool could tell one, comes first: "connecting to X failed:
  // connection refused (-253 ...)".
  int Fail(const std::string& operation, int32_t code, const std::string& reason = {});
  // Reports an error that is not a library result (bad input, missing file).
  int Error(const std::string& message, int exitStatus = kExitFailure);
  // A bad command line: like Error with kExitUsage, and marked as such in
  // JSON ("usage": true).
  int UsageError(const std::string& message);
  // A warning on stderr, in both modes.
  void Warn(const std::string& message);

 private:
  bool json_;
  FILE* out_;
  FILE* err_;
};

// Formats a table with aligned columns.
std::string FormatTable(const std::vector<Column>& columns, const std::vector<Json>& rows);

}  // namespace uhfctl
