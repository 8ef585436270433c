#include "store/strict_json.h"

#include <exception>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qv {

using nlohmann::json;

// // nlohmann's own reader silently keeps the last of two equal keys and quotes the offending text in
// its error messages (which, in a configuration file, may be a replacement). The reader below builds
// the document through the SAX interface, refuses a repeated key, and words every error from the
// kind of fault and its position only.

namespace {

// Counts the bytes the reader has consumed, so a key event can be given a line and column.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* p, std::size_t* consumed) : p_(p), consumed_(consumed) {}
    reference operator*() const { return *p_; }
    CountingIterator& operator++() {
        ++p_;
        ++*consumed_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
    bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

private:
    const char* p_;
    std::size_t* consumed_;
};

std::string line_and_column(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - line_start);
}

// The reader's message without anything taken from the input: nlohmann ends a lexer error with
// "; last read: '<text>'" (and possibly an expected-token note after it), which is cut off.
std::string sanitized_parse_message(std::string_view text, std::size_t position,
                                    const json::exception& ex) {
    if (ex.id == 101) {  // parse_error: "[json.exception.parse_error.101] parse error at line ..."
        std::string msg = ex.what();
        if (auto p = msg.find("] "); msg.rfind("[json.exception.", 0) == 0 && p != std::string::npos)
            msg.erase(0, p + 2);
        if (auto p = msg.find("; last read: '"); p != std::string::npos) msg.erase(p);
        return msg;
    }
    if (ex.id == 406) return "number out of range at " + line_and_column(text, position);
    return "invalid JSON at " + line_and_column(text, position);
}

class DomBuilder {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    DomBuilder(std::string_view text, const std::size_t* consumed, RepeatedKeys repeats)
        : text_(text), consumed_(consumed), repeats_(repeats) {}

    bool null() { return place(nullptr); }
    bool boolean(bool v) { return place(v); }
    bool number_integer(number_integer_t v) { return place(v); }
    bool number_unsigned(number_unsigned_t v) { return place(v); }
    bool number_float(number_float_t v, const string_t&) { return place(v); }
    bool string(string_t& v) { return place(std::move(v)); }
    bool binary(binary_t& v) { return place(json::binary(std::move(v))); }

    bool start_object(std::size_t) {
        Listed listed = Listed::None;
        if (open_.empty()) listed = Listed::Record;
        else if (open_.back()->is_array()) listed = levels_.back().entries_inside;
        json* obj = slot();
        *obj = json::object();
        open_.push_back(obj);
        levels_.push_back(Level{{}, listed, Listed::None});
        return true;
    }
    bool key(string_t& k) {
        Level& level = levels_.back();
        if (!level.keys.insert(k).second && rejects_repeat(level, k)) {
            error_ = "duplicate " + describe_key(k) + " at " + line_and_column(text_, *consumed_);
            return false;
        }
        last_key_ = k;
        pending_ = &(*open_.back())[k];
        return true;
    }
    bool end_object() {
        open_.pop_back();
        levels_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        // The objects of the record's trigger list (its "mappings" value, or any array directly in
        // a record given as an array) are trigger entries.
        Listed entries = Listed::None;
        if (open_.size() == 1 && (open_.back()->is_array() || last_key_ == "mappings")) entries = Listed::Entry;
        json* arr = slot();
        *arr = json::array();
        open_.push_back(arr);
        levels_.push_back(Level{{}, Listed::None, entries});
        return true;
    }
    bool end_array() {
        open_.pop_back();
        levels_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const json::exception& ex) {
        error_ = sanitized_parse_message(text_, position, ex);
        return false;
    }

    json& root() { return root_; }
    const std::optional<std::string>& error() const { return error_; }

private:
    // Which keys the configuration record lists for an object: its own, a trigger entry's, none.
    enum class Listed : std::uint8_t { None, Record, Entry };
    struct Level {
        std::set<std::string> keys;  // keys seen so far in this object
        Listed listed;               // for an object: the keys listed for it
        Listed entries_inside;       // for an array: what its objects are
    };

    bool rejects_repeat(const Level& level, const std::string& k) const {
        if (repeats_ == RepeatedKeys::RejectAll) return true;
        static const std::set<std::string> record = {"version", "mappings", "enabled", "show_popup"};
        static const std::set<std::string> entry = {"trigger", "replacement", "is_sensitive"};
        if (level.listed == Listed::Record) return record.count(k) != 0;
        if (level.listed == Listed::Entry) return entry.count(k) != 0;
        return false;
    }

    // Keys of the configuration are named; any other key could be file content, so it is not.
    static std::string describe_key(const std::string& k) {
        static const std::set<std::string> known = {"version", "mappings", "enabled", "show_popup",
                                                    "trigger", "replacement", "is_sensitive"};
        return known.count(k) ? "field `" + k + "`" : std::string("key");
    }
    // Where the next value goes: the root, the end of the open array, or the open object's key.
    json* slot() {
        if (open_.empty()) return &root_;
        json* top = open_.back();
        if (top->is_array()) {
            top->push_back(nullptr);
            return &top->back();
        }
        return pending_;
    }
    bool place(json v) {
        *slot() = std::move(v);
        return true;
    }

    std::string_view text_;
    const std::size_t* consumed_;
    RepeatedKeys repeats_;
    json root_;
    std::vector<json*> open_;
    std::vector<Level> levels_;
    std::string last_key_;
    json* pending_ = nullptr;
    std::optional<std::string> error_;
};

}  // namespace

bool json_depth_within(std::string_view text, std::size_t max_depth) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > max_depth) return false;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return true;
}

Result<json> parse_json_strict(std::string_view text, RepeatedKeys repeats) {
    if (!json_depth_within(text)) return Error(std::string(kJsonTooDeepText));
    std::size_t consumed = 0;
    DomBuilder builder(text, &consumed, repeats);
    CountingIterator first(text.data(), &consumed), last(text.data() + text.size(), &consumed);
    bool ok = false;
    try {
        ok = json::sax_parse(first, last, &builder);
    } catch (const std::exception&) {
        return Error("invalid JSON");
    }
    if (!ok) return Error(builder.error().value_or("invalid JSON"));
    return std::move(builder.root());
}

const char* json_kind_name(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return "boolean";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer";
        case json::value_t::number_float: return "floating point";
        case json::value_t::string: return "string";
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

}  // namespace qv
