// A small JSON value for the tool's machine-readable output: objects keep
// their insertion order so that a record prints in the order it was built.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace uhfctl {

class Json {
 public:
  enum class Type { kNull, kBool, kInt, kDouble, kString, kArray, kObject };

  Json() = default;
  Json(std::nullptr_t) {}
  Json(bool b) : type_(Type::kBool), int_(b ? 1 : 0) {}
  Json(int v) : type_(Type::kInt), int_(v) {}
  Json(unsigned v) : type_(Type::kInt), int_(v) {}
  Json(long v) : type_(Type::kInt), int_(v) {}
  Json(unsigned long v) : type_(Type::kInt), int_(static_cast<int64_t>(v)) {}
  Json(long long v) : type_(Type::kInt), int_(v) {}
  Json(unsigned long long v) : type_(Type::kInt), int_(static_cast<int64_t>(v)) {}
  Json(double v) : type_(Type::kDouble), double_(v) {}
  Json(const char* s) : type_(Type::kString), string_(s) {}
  Json(std::string s) : type_(Type::kString), string_(std::move(s)) {}

  static Json Array() {
    Json j;
    j.type_ = Type::kArray;
    return j;
  }
  static Json Object() {
    Json j;
    j.type_ = Type::kObject;
    return j;
  }

  // Appends to an array.
  Json& Push(Json value);
  // Adds a member to an object, or replaces the member with that key.
  Json& Set(std::string key, Json value);
  // The member with this key, or null when absent.
  const Json* Find(const std::string& key) const;

  Type type() const { return type_; }
  bool IsObject() const { return type_ == Type::kObject; }
  bool IsArray() const { return type_ == Type::kArray; }
  int64_t AsInt() const { return int_; }
  double AsDouble() const { return type_ == Type::kInt ? static_cast<double>(int_) : double_; }
  bool AsBool() const { return int_ != 0; }
  const std::string& AsString() const { return string_; }
  const std::vector<Json>& Items() const { return items_; }
  const std::vector<std::pair<std::string, Json>>& Members() const { return members_; }

  // Compact text on one line.
  std::string Dump() const;
  // Plain text for a table cell: strings unquoted, numbers as numbers.
  std::string Text() const;

  // Parses one JSON document; on failure returns false and leaves error set.
  static bool Parse(const std::string& text, Json* out, std::string* error);

 private:
  void DumpTo(std::string& out) const;

  Type type_ = Type::kNull;
  int64_t int_ = 0;
  double double_ = 0;
  std::string string_;
  std::vector<Json> items_;
  std::vector<std::pair<std::string, Json>> members_;
};

// Quotes and escapes a string for JSON.
std::string JsonQuote(const std::string& s);

}  // namespace uhfctl
