/*
 * Turns library result codes, records and tables into text or JSON lines. Output holds the mode
 * and the two streams: in JSON mode each object is one line on stdout, while errors and warnings
 * go to stderr in both modes. Record collects fields that Output::Print reads directly, and
 * FormatTable lays out rows for PrintTable. The error methods return an exit status, so a command
 * can report and return in one statement.
 */
#include "output.h"

#include <algorithm>

#include "uhf_rfid_names.h"

namespace uhfctl {

std::string DescribeResult(int32_t code) {
  const UHF_RFID_ResultInfo* entry = UHF_RFID_FindResult(code);
  if (entry != nullptr) {
    return std::to_string(code) + " " + entry->name + ": " + entry->meaning;
  }
  // A positive code without a table entry is shown in decimal and hex, so 21 gives "21: reader
  // status 0x15 (no code of its own)". Zero or a negative code without an entry falls to the last
  // line.
  if (code > 0) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%d: reader status 0x%02X (no code of its own)", code,
                  static_cast<unsigned>(code) & 0xFF);
    return buf;
  }
  return std::to_string(code) + ": unknown result code";
}

Json ResultJson(int32_t code) {
  Json j = Json::object();
  j["code"] = code;
  const UHF_RFID_ResultInfo* entry = UHF_RFID_FindResult(code);
  if (entry != nullptr) {
    j["name"] = entry->name;
    j["meaning"] = entry->meaning;
  } else if (code > 0) {
    // The name is written as null and not left out, so consumers find the same members in each
    // result.
    j["name"] = nullptr;
    j["meaning"] = "reader status " + std::to_string(code);
  } else {
    j["name"] = nullptr;
    j["meaning"] = "unknown result code";
  }
  return j;
}

Record& Record::Add(std::string key, std::string label, Json value, std::string text) {
  // The initialiser follows the order of Field's members, where text comes before value, unlike
  // the parameters. Returning the record allows calls to be chained.
  fields_.push_back({std::move(key), std::move(label), std::move(text), std::move(value)});
  return *this;
}

Json Record::ToJson() const {
  Json j = Json::object();
  for (const Field& f : fields_) j[f.key] = f.value;
  return j;
}

void Output::Print(const Record& record, const std::string& type) {
  if (json_) {
    Json j = Json::object();
    // Set before the fields, so a field whose key is "type" would replace it.
    if (!type.empty()) j["type"] = type;
    for (const Record::Field& f : record.fields_) j[f.key] = f.value;
    std::fprintf(out_, "%s\n", DumpLine(j).c_str());
  } else {
    // The first pass finds the longest label, so that the second can align the values.
    size_t width = 0;
    for (const Record::Field& f : record.fields_) width = std::max(width, f.label.size());
    for (const Record::Field& f : record.fields_) {
      // An empty text means "derive it from the value", so a deliberately blank cell cannot be
      // requested this way.
      const std::string text = f.text.empty() ? CellText(f.value) : f.text;
      std::fprintf(out_, "%-*s  %s\n", static_cast<int>(width), f.label.c_str(), text.c_str());
    }
  }
  // stdout is fully buffered when piped; flushing lets the receiving program see each result at
  // once.
  std::fflush(out_);
}

std::string FormatTable(const std::vector<Column>& columns, const std::vector<Json>& rows) {
  std::vector<size_t> widths;
  std::vector<std::vector<std::string>> cells;
  // Starting from the headings keeps a column at least as wide as its title, even without rows.
  for (const Column& c : columns) widths.push_back(c.heading.size());
  for (const Json& row : rows) {
    std::vector<std::string> line;
    for (size_t i = 0; i < columns.size(); ++i) {
      const Json* v = FindMember(row, columns[i].key);
      // A row may lack a column's key; the cell is then blank and the alignment holds.
      line.push_back(v ? CellText(*v) : "");
      widths[i] = std::max(widths[i], line.back().size());
    }
    cells.push_back(std::move(line));
  }
  std::string out;
  auto emit = [&](const std::vector<std::string>& line) {
    std::string text;
    for (size_t i = 0; i < line.size(); ++i) {
      text += line[i];
      // Widths are the maximum over heading and cells, so the subtraction cannot wrap. In a column
      // of width 5 the heading "EPC" gets 5 - 3 + 2 = 4 spaces. The last column is not padded.
      if (i + 1 < line.size()) text += std::string(widths[i] - line[i].size() + 2, ' ');
    }
    out += text + "\n";
  };
  std::vector<std::string> heading;
  for (const Column& c : columns) heading.push_back(c.heading);
  emit(heading);
  for (const auto& line : cells) emit(line);
  return out;
}

void Output::PrintTable(const std::vector<Column>& columns, const std::vector<Json>& rows,
                        const std::string& type) {
  if (json_) {
    for (const Json& row : rows) {
      Json j = Json::object();
      j["type"] = type;
      // Copies every member of the row, including ones that no column names and the text table
      // therefore omits. With no rows JSON mode prints nothing, whereas text mode still prints the
      // headings.
      for (const auto& m : row.items()) j[m.key()] = m.value();
      std::fprintf(out_, "%s\n", DumpLine(j).c_str());
    }
  } else {
    std::fputs(FormatTable(columns, rows).c_str(), out_);
  }
  std::fflush(out_);
}

// JsonLine and TextLine each do nothing in the other's mode, so a caller can call both without
// testing the mode.
void Output::JsonLine(const Json& object) {
  if (!json_) return;
  std::fprintf(out_, "%s\n", DumpLine(object).c_str());
  std::fflush(out_);
}

void Output::TextLine(const std::string& line) {
  if (json_) return;
  std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
}

// The stderr message is written and flushed in both modes before the JSON object goes to stdout.
int Output::Fail(const std::string& operation, int32_t code, const std::string& reason) {
  if (reason.empty()) {
    std::fprintf(err_, "uhfctl: %s failed: %s\n", operation.c_str(), DescribeResult(code).c_str());
  } else {
    std::fprintf(err_, "uhfctl: %s failed: %s (%s)\n", operation.c_str(), reason.c_str(),
                 DescribeResult(code).c_str());
  }
  std::fflush(err_);
  if (json_) {
    Json j = Json::object();
    j["type"] = "error";
    j["operation"] = operation;
    if (!reason.empty()) j["reason"] = reason;
    j["result"] = ResultJson(code);
    std::fprintf(out_, "%s\n", DumpLine(j).c_str());
    std::fflush(out_);
  }
  return kExitFailure;
}

int Output::Error(const std::string& message, int exitStatus) {
  std::fprintf(err_, "uhfctl: %s\n", message.c_str());
  std::fflush(err_);
  if (json_) {
    Json j = Json::object();
    j["type"] = "error";
    j["message"] = message;
    std::fprintf(out_, "%s\n", DumpLine(j).c_str());
    std::fflush(out_);
  }
  // The status is handed back as given and does not appear in the JSON object.
  return exitStatus;
}

int Output::UsageError(const std::string& message) {
  std::fprintf(err_, "uhfctl: %s\n", message.c_str());
  std::fflush(err_);
  if (json_) {
    Json j = Json::object();
    j["type"] = "error";
    j["usage"] = true;
    j["message"] = message;
    std::fprintf(out_, "%s\n", DumpLine(j).c_str());
    std::fflush(out_);
  }
  return kExitUsage;
}

void Output::Warn(const std::string& message) {
  std::fprintf(err_, "uhfctl: warning: %s\n", message.c_str());
  std::fflush(err_);
}

}  // namespace uhfctl
