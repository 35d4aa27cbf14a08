#include "util/json_strict.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

namespace util::json {
namespace {

// The keys of one object are hashed with a key drawn once per process: the text comes from the
// page and from speech servers, and with a hash anyone can compute they could send keys that
// all collide, which makes every insertion a walk of all the others again.
class KeyHash {
 public:
  std::size_t operator()(std::string_view key) const {
    std::array<unsigned char, crypto_shorthash_BYTES> out{};
    crypto_shorthash(out.data(), reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                     secret().data());
    std::uint64_t h = 0;
    for (auto b : out) h = (h << 8) | b;
    return static_cast<std::size_t>(h);
  }

 private:
  using Secret = std::array<unsigned char, crypto_shorthash_KEYBYTES>;
  static const Secret& secret() {
    static const Secret value = [] {
      Secret s{};
      [[maybe_unused]] static const bool ready = sodium_init() >= 0;
      randombytes_buf(s.data(), s.size());
      return s;
    }();
    return value;
  }
};

using KeySet = std::unordered_set<std::string, KeyHash>;

// Builds the value while it is parsed, so that a repeated key is seen before the object
// swallows it. Every open container is a member of its parent that does not grow until the
// child is closed, so the pointers on the stack stay valid.
class StrictBuilder {
 public:
  explicit StrictBuilder(std::size_t max_depth) : max_depth_(max_depth) {}

  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(string_t& k) {
    if (!keys_.back().insert(k).second) {
      failure_ = fmt::format("duplicate field `{}`", k);
      return false;
    }
    // The object's own insertion searches its members one by one; the key is known to be new,
    // so it goes straight on the end.
    auto& members =
        static_cast<Json::object_t::Container&>(open_.back()->get_ref<Json::object_t&>());
    members.emplace_back(std::move(k), nullptr);
    member_ = &members.back().second;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const Json::exception& ex) {
    // Once the document is whole, whatever the parser trips over comes after it.
    failure_ = complete_ ? std::string("trailing characters") : bare_reason(ex.what());
    return false;
  }

  Json take() { return std::move(root_); }
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  // The slot the next value goes into; null when the parser sends a value nothing expects.
  Json* slot() {
    if (open_.empty()) return &root_;
    Json* parent = open_.back();
    if (parent->is_array()) {
      parent->push_back(nullptr);
      return &parent->back();
    }
    return std::exchange(member_, nullptr);
  }

  bool put(Json v) {
    Json* s = slot();
    if (!s) return false;
    *s = std::move(v);
    if (open_.empty()) complete_ = true;
    return true;
  }

  bool open(Json container) {
    if (open_.size() >= max_depth_) {
      failure_ = fmt::format("nested deeper than {} levels", max_depth_);
      return false;
    }
    Json* s = slot();
    if (!s) return false;
    *s = std::move(container);
    open_.push_back(s);
    keys_.emplace_back();
    return true;
  }

  bool close() {
    open_.pop_back();
    keys_.pop_back();
    if (open_.empty()) complete_ = true;
    return true;
  }

  // The parser's text without its "[json.exception.parse_error.101] " tag. It can quote the
  // bytes it stopped at, which need not be UTF-8; the reason ends up in logs and replies.
  static std::string bare_reason(std::string_view what) {
    if (what.starts_with('[')) {
      auto end = what.find("] ");
      if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    Json clean = Json::parse(to_text(Json(std::string(what))), nullptr, false);
    return clean.is_string() ? clean.get<std::string>() : std::string();
  }

  std::size_t max_depth_;
  Json root_;
  std::vector<Json*> open_;
  // The keys seen so far in each open container (unused for arrays).
  std::vector<KeySet> keys_;
  Json* member_ = nullptr;
  bool complete_ = false;
  std::optional<std::string> failure_;
};

}  // namespace

Result<Json> parse_strict(std::string_view text, std::size_t max_depth) {
  try {
    StrictBuilder builder(max_depth);
    if (Json::sax_parse(text, &builder, Json::input_format_t::json, /*strict=*/true)) {
      // The parser takes a NUL byte for the end of the text. Inside a string it is refused as a
      // control character and inside a value the value is left unfinished, so a NUL in a text
      // that read whole comes after the document.
      if (text.find('\0') != std::string_view::npos)
        return std::unexpected(AppError::json("trailing characters"));
      return builder.take();
    }
    return std::unexpected(AppError::json(builder.failure().value_or("not valid JSON")));
  } catch (const std::exception& e) {
    // Only allocation can throw here; the parser reports its own failures to the builder.
    return std::unexpected(AppError::json(e.what()));
  }
}

}  // namespace util::json
