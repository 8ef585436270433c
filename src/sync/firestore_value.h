// The document store's typed values: the FirestoreValue between plain JSON and the typed JSON form
// ({"stringValue": "omw"}, {"integerValue": "42"}, ...), and the FirestoreDocument read from
// replies. Pure computation: no state, no input or output; callable from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace qv::sync {

using Json = nlohmann::json;

struct FirestoreValue;
using FieldMap = std::unordered_map<std::string, FirestoreValue>;

struct FirestoreValue {
    enum class Kind { Null, Boolean, Integer, Double, Timestamp, String, Bytes, Reference, GeoPoint, Array, Map };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;  // integer (decimal text, unchecked), timestamp, string, bytes, reference
    double number = 0;  // double; geo point latitude
    double longitude = 0;
    std::vector<FirestoreValue> array;
    FieldMap map;

    static FirestoreValue null() { return {}; }
    static FirestoreValue from_bool(bool b);
    static FirestoreValue integer(std::string decimal_text);
    static FirestoreValue from_double(double d);
    static FirestoreValue string(std::string s);
    static FirestoreValue timestamp(std::string s);
    static FirestoreValue bytes(std::string s);

    bool is_string() const { return kind == Kind::String; }
};

struct FirestoreDocument {
    std::string name;  // full resource name; its last segment is the document id
    FieldMap fields;
    std::optional<std::string> create_time;
    std::optional<std::string> update_time;

    const FirestoreValue* field(std::string_view key) const;
    // The document id: the text after the last '/' of the name.
    std::string id() const;
};

// Plain JSON -> typed value. Never fails; strings stay strings (no timestamps are guessed).
FirestoreValue json_to_firestore_value(const Json& value);
// A plain JSON object -> field map; anything else fails with "Top-level value must be an object".
Result<FieldMap> json_to_fields(const Json& value);
// Typed value -> typed JSON form. NaN and infinities are written as null.
Json encode_firestore_value(const FirestoreValue& value);
// Typed value -> plain JSON; an integer whose text is no signed 64-bit decimal fails with
// "Invalid integer value".
Result<Json> firestore_value_to_json(const FirestoreValue& value);
Result<Json> fields_to_json(const FieldMap& fields);
// The deepest nesting of arrays and maps a typed value may have when it is read: the document store
// itself allows 20 levels; a value nested deeper is refused with an error rather than decoded (the
// decoding recurses once per level).
inline constexpr int kMaxFirestoreValueDepth = 64;
// Typed JSON form -> typed value, with the texts of the reader's errors ("invalid type: ...,
// expected a Firestore value object", "integerValue must be a string", ...).
Result<FirestoreValue> deserialize_firestore_value(const Json& value);
Result<FieldMap> deserialize_fields(const Json& value);

// A document from reply text: "name" (string) and "fields" (object) required, "createTime" and
// "updateTime" optional strings (null counts as absent), a top-level key given twice refused,
// other keys ignored.
Result<FirestoreDocument> read_document_text(std::string_view text);
// A document from one element of an already parsed listing.
Result<FirestoreDocument> read_document_value(const Json& value);

}  // namespace qv::sync
