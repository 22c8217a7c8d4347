/*
 * Builds JSON trees, prints them on one line and reads such text back. Push and Set grow a tree,
 * DumpTo walks it recursively and appends to a single string, and Parse runs a Reader that
 * rebuilds a tree through the same Push and Set. The type tag decides which storage field is
 * printed, with booleans sharing the integer field. Reader keeps one position in the text, and the
 * first failure ends the parse with a message giving the offset.
 */
#include "json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace uhfctl {

// The returned reference points into the vector, so a later Push on the same array may leave it
// dangling.
Json& Json::Push(Json value) {
  items_.push_back(std::move(value));
  return items_.back();
}

// The linear search keeps keys unique, and a replaced member stays at its old position. The
// reference returned is good only until another member is added.
Json& Json::Set(std::string key, Json value) {
  for (auto& m : members_) {
    if (m.first == key) {
      m.second = std::move(value);
      return m.second;
    }
  }
  // The key may be moved only here, after the loop has finished comparing against it.
  members_.emplace_back(std::move(key), std::move(value));
  return members_.back().second;
}

// The pointer refers to storage inside this object, so adding a member can invalidate it. A value
// without members gives null.
const Json* Json::Find(const std::string& key) const {
  for (const auto& m : members_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

std::string JsonQuote(const std::string& s) {
  std::string out = "\"";
  // Bytes are taken as unsigned so that UTF-8 bytes from 0x80 up do not compare as negative, fall
  // below 0x20 and get escaped. They pass through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

void Json::DumpTo(std::string& out) const {
  switch (type_) {
    case Type::kNull:
      out += "null";
      break;
    case Type::kBool:
      out += int_ ? "true" : "false";
      break;
    case Type::kInt:
      out += std::to_string(int_);
      break;
    case Type::kDouble: {
      // JSON has no spelling for NaN or infinity, so they become null to keep the line parseable.
      if (!std::isfinite(double_)) {
        out += "null";
        break;
      }
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.3f", double_);
      out += buf;
      break;
    }
    case Type::kString:
      out += JsonQuote(string_);
      break;
    case Type::kArray: {
      out += '[';
      for (size_t i = 0; i < items_.size(); ++i) {
        if (i) out += ',';
        items_[i].DumpTo(out);
      }
      out += ']';
      break;
    }
    case Type::kObject: {
      out += '{';
      for (size_t i = 0; i < members_.size(); ++i) {
        if (i) out += ',';
        out += JsonQuote(members_[i].first);
        out += ':';
        members_[i].second.DumpTo(out);
      }
      out += '}';
      break;
    }
  }
}

std::string Json::Dump() const {
  std::string out;
  DumpTo(out);
  return out;
}

// Only a top-level string loses its quotes; strings inside an array or object stay quoted because
// those go through Dump.
std::string Json::Text() const {
  switch (type_) {
    case Type::kString:
      return string_;
    case Type::kNull:
      return "-";
    default:
      return Dump();
  }
}

namespace {

// Recursive-descent reader, enough for reading the tool's own output back.
class Reader {
 public:
  // The text is held by reference, so it must outlive the Reader.
  explicit Reader(const std::string& s) : s_(s) {}

  bool Document(Json* out) {
    if (!Value(out, 0)) return false;
    Skip();
    // Only white space may follow the value, so "1 2" is refused.
    if (pos_ != s_.size()) return Fail("trailing characters");
    return true;
  }
  std::string error;

 private:
  // Returns false so that callers can write "return Fail(...)". The offset is wherever reading had
  // got to, which may be just past the offending character.
  bool Fail(const char* what) {
    error = std::string(what) + " at offset " + std::to_string(pos_);
    return false;
  }
  void Skip() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }
  bool Literal(const char* word) {
    size_t n = std::char_traits<char>::length(word);
    // compare stops at the end of the text, so a cut-off word such as "tru" is a mismatch and not
    // an overrun.
    if (s_.compare(pos_, n, word) != 0) return Fail("bad literal");
    pos_ += n;
    return true;
  }
  // Expects the opening quote at the current position, appends the decoded characters to out and
  // leaves the position after the closing quote.
  bool String(std::string* out) {
    if (pos_ >= s_.size() || s_[pos_] != '"') return Fail("string expected");
    ++pos_;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in string");
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (pos_ >= s_.size()) return Fail("bad escape");
      char e = s_[pos_++];
      switch (e) {
        case '"':
          *out += '"';
          break;
        case '\\':
          *out += '\\';
          break;
        case '/':
          *out += '/';
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u': {
          if (pos_ + 4 > s_.size()) return Fail("bad \\u escape");
          unsigned v = static_cast<unsigned>(std::strtoul(s_.substr(pos_, 4).c_str(), nullptr, 16));
          pos_ += 4;
          if (v < 0x80) {
            *out += static_cast<char>(v);
          } else if (v < 0x800) {
            *out += static_cast<char>(0xC0 | (v >> 6));
            *out += static_cast<char>(0x80 | (v & 0x3F));
          } else {
            *out += static_cast<char>(0xE0 | (v >> 12));
            *out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (v & 0x3F));
          }
          break;
        }
        default:
          return Fail("bad escape");
      }
    }
    if (pos_ >= s_.size()) return Fail("unterminated string");
    ++pos_;
    return true;
  }
  // Reads one value of any kind, calling itself for nested ones. The outermost value has depth 0
  // and depth 65 is refused, which bounds the stack that hostile or broken input can use.
  bool Value(Json* out, int depth) {
    if (depth > 64) return Fail("nested too deeply");
    Skip();
    if (pos_ >= s_.size()) return Fail("value expected");
    char c = s_[pos_];
    if (c == '{') {
      ++pos_;
      *out = Json::Object();
      Skip();
      // The empty object is handled before the loop, so inside it a key must follow each comma and
      // {"a":1,} is refused.
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      for (;;) {
        Skip();
        std::string key;
        if (!String(&key)) return false;
        Skip();
        if (pos_ >= s_.size() || s_[pos_] != ':') return Fail("':' expected");
        ++pos_;
        Json v;
        if (!Value(&v, depth + 1)) return false;
        // With a repeated key the last value wins, in the first one's position.
        out->Set(std::move(key), std::move(v));
        Skip();
        if (pos_ < s_.size() && s_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (pos_ < s_.size() && s_[pos_] == '}') {
          ++pos_;
          return true;
        }
        return Fail("',' or '}' expected");
      }
    }
    if (c == '[') {
      ++pos_;
      *out = Json::Array();
      Skip();
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      for (;;) {
        Json v;
        // In "[1,]" this call meets the bracket, finds no digits and fails with "value expected".
        if (!Value(&v, depth + 1)) return false;
        out->Push(std::move(v));
        Skip();
        if (pos_ < s_.size() && s_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (pos_ < s_.size() && s_[pos_] == ']') {
          ++pos_;
          return true;
        }
        return Fail("',' or ']' expected");
      }
    }
    if (c == '"') {
      std::string str;
      if (!String(&str)) return false;
      *out = Json(std::move(str));
      return true;
    }
    // The comma expression assigns only after the word has matched, then yields true as the
    // result.
    if (c == 't') return Literal("true") && (*out = Json(true), true);
    if (c == 'f') return Literal("false") && (*out = Json(false), true);
    if (c == 'n') return Literal("null") && (*out = Json(), true);
    // Whatever is left must be a number. The characters are collected first, and a point, exponent
    // or inner sign selects double: "-12" becomes an integer, "1e3" the double 1000.
    size_t start = pos_;
    bool isDouble = false;
    if (s_[pos_] == '-') ++pos_;
    while (pos_ < s_.size()) {
      char d = s_[pos_];
      if (d >= '0' && d <= '9') {
        ++pos_;
      } else if (d == '.' || d == 'e' || d == 'E' || d == '+' || d == '-') {
        isDouble = true;
        ++pos_;
      } else {
        break;
      }
    }
    std::string num = s_.substr(start, pos_ - start);
    // Any unexpected starting character also ends up here, with nothing collected.
    if (num.empty() || num == "-") return Fail("value expected");
    *out = isDouble ? Json(std::strtod(num.c_str(), nullptr))
                    : Json(static_cast<long long>(std::strtoll(num.c_str(), nullptr, 10)));
    return true;
  }

  const std::string& s_;
  // Index of the next unread byte; it never passes the end of the text.
  size_t pos_ = 0;
};

}  // namespace

// On failure out may already hold the part read so far. error may be null.
bool Json::Parse(const std::string& text, Json* out, std::string* error) {
  Reader r(text);
  if (r.Document(out)) return true;
  if (error) *error = r.error;
  return false;
}

}  // namespace uhfctl
