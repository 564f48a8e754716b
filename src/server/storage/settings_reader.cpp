#include "storage/settings_reader.hpp"

#include <charconv>
#include <iterator>
#include <map>
#include <string>
#include <utility>

#include "quillbeat/common/json_reader.hpp"

namespace qb::server {
namespace {

using json_reader::Token;

// The members of one object that the settings examine: the first `max_members` names in key
// order seen so far, each with its last value when that value is a string within the limits.
// A name pushed out by smaller ones can never come back, so nothing more is remembered.
class FirstMembers {
 public:
  explicit FirstMembers(const SettingsLimits& limits) : limits_(limits) {}

  // A member with a scalar value (`value`) or a container (null).
  void add(std::string name, const Token* value) {
    auto it = members_.find(name);
    if (it == members_.end()) {
      if (limits_.max_members == 0) return;
      if (members_.size() >= limits_.max_members) {
        const auto last = std::prev(members_.end());
        if (!(name < last->first)) return;
        members_.erase(last);
      }
      it = members_.emplace(std::move(name), std::nullopt).first;
    }
    it->second.reset();  // freed before the new value is made
    if (keeps(it->first, value)) it->second = value->text();
  }

  void clear() { members_.clear(); }

  nlohmann::json take() {
    nlohmann::json out = nlohmann::json::object();
    auto& object = out.get_ref<nlohmann::json::object_t&>();
    while (!members_.empty()) {
      auto node = members_.extract(members_.begin());
      if (node.mapped()) object.emplace(std::move(node.key()), std::move(*node.mapped()));
    }
    return out;
  }

 private:
  bool keeps(const std::string& name, const Token* value) const {
    if (!value || value->kind != Token::Kind::String || name.size() > limits_.max_key_bytes) return false;
    // Undoing escapes never lengthens a text: only a long raw text needs counting.
    return value->raw.size() <= limits_.max_value_bytes || value->text_size() <= limits_.max_value_bytes;
  }

  const SettingsLimits& limits_;
  std::map<std::string, std::optional<std::string>> members_;
};

// A number json::parse keeps as unsigned: digits only, within 64 bits.
std::optional<std::uint64_t> plain_unsigned(const Token& t) {
  if (t.kind != Token::Kind::Number || t.raw.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(t.raw.data(), t.raw.data() + t.raw.size(), n);
  if (ec != std::errc() || end != t.raw.data() + t.raw.size()) return std::nullopt;
  return n;
}

// Follows the document's top level and, inside the last "settings" object, its members; every
// deeper value is checked by the scan and forgotten.
class SettingsVisitor final : public json_reader::Visitor {
 public:
  explicit SettingsVisitor(const SettingsLimits& limits) : top_(limits), settings_(limits) {}

  bool open(bool object) override {
    if (depth_ == 0) {
      root_object_ = object;
    } else if (depth_ == 1 && root_object_) {
      const bool settings = name_ == "settings";
      top_member(nullptr);
      if (settings) {
        settings_is_object_ = object;
        in_settings_ = object;
      }
    } else if (depth_ == 2 && in_settings_) {
      settings_.add(std::move(name_), nullptr);
    }
    ++depth_;
    return true;
  }

  bool close() override {
    if (--depth_ == 1) in_settings_ = false;
    return true;
  }

  bool key(const Token& name) override {
    if (depth_ == 1 || (depth_ == 2 && in_settings_)) name_ = name.text();
    return true;
  }

  bool scalar(const Token& value) override {
    if (depth_ == 1 && root_object_) {
      top_member(&value);
    } else if (depth_ == 2 && in_settings_) {
      settings_.add(std::move(name_), &value);
    }
    return true;
  }

  SettingsText finish(json_reader::Scan scan) {
    SettingsText out;
    if (scan == json_reader::Scan::TooDeep) out.status = SettingsText::Status::TooDeep;
    if (scan != json_reader::Scan::Ok) return out;
    out.status = SettingsText::Status::Ok;
    if (!root_object_) return out;
    out.schema_version = schema_version_;
    if (!has_settings_)
      out.settings = top_.take();
    else if (settings_is_object_)
      out.settings = settings_.take();
    return out;
  }

 private:
  // A member of the document itself (its value a scalar, or a container when null).
  void top_member(const Token* value) {
    if (name_ == "schemaVersion") schema_version_ = value ? plain_unsigned(*value) : std::nullopt;
    if (name_ == "settings") {
      // A repeated "settings" keeps its last value, as a parsed document would.
      has_settings_ = true;
      settings_is_object_ = false;
      settings_.clear();
    }
    const bool settings = name_ == "settings";
    top_.add(settings ? name_ : std::move(name_), value);
  }

  FirstMembers top_;
  FirstMembers settings_;
  std::string name_;  // of the member whose value comes next
  std::size_t depth_ = 0;
  bool root_object_ = false;
  bool has_settings_ = false;
  bool settings_is_object_ = false;
  bool in_settings_ = false;  // inside the current "settings" object, at its own level or below
  std::optional<std::uint64_t> schema_version_;
};

}  // namespace

SettingsText read_settings_text(std::string_view text, const SettingsLimits& limits) {
  SettingsVisitor visitor(limits);
  const auto scan = json_reader::scan(text, visitor);
  return visitor.finish(scan);
}

}  // namespace qb::server
