/*
 * Converts document data between plain JSON, the FirestoreValue tree and the typed JSON form,
 * where a one-member object names the type of the value it holds. The way out is
 * json_to_firestore_value, then encode_firestore_value; the way in is read_document_text,
 * read_document_value and deserialize_fields, after which fields_to_json gives plain JSON. Reading
 * checks shapes, counts nesting and passes the first error up as a Result, while the two outward
 * conversions have no way to report one. Integers travel as decimal text and are parsed only on
 * the way to plain JSON.
 */
#include "sync/firestore_value.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "store/strict_json.h"

namespace qv::sync {

namespace {

constexpr const char* kValueExpectation = "a Firestore value object";
// Serves only the error text of unknown_value_key. The keys actually accepted are the comparisons
// in deserialize_value, so a new type must be added in both places.
constexpr const char* kValueKeys[] = {"nullValue",      "booleanValue",   "integerValue", "doubleValue",
                                      "timestampValue", "stringValue",    "bytesValue",   "referenceValue",
                                      "geoPointValue",  "arrayValue",     "mapValue"};

// Supplies the middle of invalid_type's message: the number 42 gives "invalid type: integer `42`,
// expected a Firestore value object".
std::string json_kind(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + v.dump() + "`";
        case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
        // A reply's text is never quoted (it may hold a token): only its length.
        case Json::value_t::string:
            return "string of " + std::to_string(v.get_ref<const std::string&>().size()) + " bytes";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

// What a refused "values" member was, for the error text: a number, boolean or null as written,
// anything else by its kind and size, never its content.
std::string value_summary(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::boolean:
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return v.dump();
        case Json::value_t::string: return json_kind(v);
        // With {"values": {"a": 1}}, array_value's message ends in "got: map of 1 members"; the
        // member's name and content stay out of it.
        case Json::value_t::object: return "map of " + std::to_string(v.size()) + " members";
        default: return json_kind(v);
    }
}

Error invalid_type(const Json& v, std::string_view expected) {
    return Error("invalid type: " + json_kind(v) + ", expected " + std::string(expected));
}

Error too_deep() {
    return Error("Firestore value nested deeper than " + std::to_string(kMaxFirestoreValueDepth) +
                 " levels of arrays and maps");
}

// JSON has no NaN or infinity, so a real null is stored in the tree instead of a float that could
// not be written as a number.
Json finite_or_null(double d) { return std::isfinite(d) ? Json(d) : Json(nullptr); }

Result<std::int64_t> parse_i64(std::string_view s) {
    std::int64_t v = 0;
    const char* b = s.data();
    const char* e = s.data() + s.size();
    // std::from_chars accepts a leading '-' but no '+', so the plus sign is stepped over first:
    // "+42" parses as 42.
    if (!s.empty() && s.front() == '+') ++b;
    auto [p, ec] = std::from_chars(b, e, v);
    // The end check refuses trailing characters, as in "12a", where parsing stops at the 'a'. A
    // number past the 64-bit range, such as "9223372036854775808", is refused through ec.
    if (s.empty() || ec != std::errc() || p != e) return Error("Invalid integer value");
    return v;
}

}  // namespace

FirestoreValue FirestoreValue::from_bool(bool b) {
    FirestoreValue v;
    v.kind = Kind::Boolean;
    v.boolean = b;
    return v;
}
// The text is taken as it comes. encode_firestore_value would write a malformed number out
// unchanged; firestore_value_to_json is where it fails.
FirestoreValue FirestoreValue::integer(std::string t) {
    FirestoreValue v;
    v.kind = Kind::Integer;
    v.text = std::move(t);
    return v;
}
FirestoreValue FirestoreValue::from_double(double d) {
    FirestoreValue v;
    v.kind = Kind::Double;
    v.number = d;
    return v;
}
FirestoreValue FirestoreValue::string(std::string s) {
    FirestoreValue v;
    v.kind = Kind::String;
    v.text = std::move(s);
    return v;
}
FirestoreValue FirestoreValue::timestamp(std::string s) {
    FirestoreValue v;
    v.kind = Kind::Timestamp;
    v.text = std::move(s);
    return v;
}
FirestoreValue FirestoreValue::bytes(std::string s) {
    FirestoreValue v;
    v.kind = Kind::Bytes;
    v.text = std::move(s);
    return v;
}

// The pointer refers to the entry inside `fields`, so it must not outlive the document or the
// removal of that entry. An absent key gives nullptr, whereas a stored null gives a value of kind
// Null.
const FirestoreValue* FirestoreDocument::field(std::string_view key) const {
    auto it = fields.find(std::string(key));
    return it == fields.end() ? nullptr : &it->second;
}

std::string FirestoreDocument::id() const {
    // "users/u1/apps/a1" gives "a1"; a name without a slash is its own id, and one ending in a
    // slash gives an empty id.
    auto slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Picks the kind from the JSON type and recurses into arrays and objects, so the result mirrors
// the shape of the input.
FirestoreValue json_to_firestore_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean: return FirestoreValue::from_bool(value.get<bool>());
        case Json::value_t::number_integer: return FirestoreValue::integer(std::to_string(value.get<std::int64_t>()));
        // The nlohmann parser stores non-negative integers as unsigned, so an ordinary 42 read
        // from text arrives here and not in the signed case above.
        case Json::value_t::number_unsigned: {
            auto u = value.get<std::uint64_t>();
            // An integer value must fit a signed 64-bit number. 9223372036854775807 stays an
            // integer; 9223372036854775808 becomes a double, and larger numbers may be rounded by
            // that conversion.
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return FirestoreValue::integer(std::to_string(u));
            return FirestoreValue::from_double(static_cast<double>(u));
        }
        case Json::value_t::number_float: return FirestoreValue::from_double(value.get<double>());
        case Json::value_t::string: return FirestoreValue::string(value.get<std::string>());
        case Json::value_t::array: {
            FirestoreValue v;
            v.kind = FirestoreValue::Kind::Array;
            v.array.reserve(value.size());
            for (const auto& e : value) v.array.push_back(json_to_firestore_value(e));
            return v;
        }
        case Json::value_t::object: {
            FirestoreValue v;
            v.kind = FirestoreValue::Kind::Map;
            for (auto it = value.begin(); it != value.end(); ++it) v.map.emplace(it.key(), json_to_firestore_value(*it));
            return v;
        }
        // Takes JSON null, and also the library's binary and discarded kinds, which have no
        // counterpart here.
        default: return FirestoreValue::null();
    }
}

// Only the outermost value has to be an object, because a field map needs names; the values below
// it may be of any JSON type.
Result<FieldMap> json_to_fields(const Json& value) {
    if (!value.is_object()) return Error("Top-level value must be an object");
    FieldMap fields;
    for (auto it = value.begin(); it != value.end(); ++it) fields.emplace(it.key(), json_to_firestore_value(*it));
    return fields;
}

Json encode_firestore_value(const FirestoreValue& v) {
    using K = FirestoreValue::Kind;
    switch (v.kind) {
        // The doubled braces matter: nlohmann turns a list of pairs that start with a string into
        // an object, so this is {"nullValue": null} and not an array.
        case K::Null: return Json{{"nullValue", nullptr}};
        case K::Boolean: return Json{{"booleanValue", v.boolean}};
        // The number stays a JSON string, as the typed form requires, and so keeps all its digits
        // in readers that hold numbers as doubles.
        case K::Integer: return Json{{"integerValue", v.text}};
        case K::Double: return Json{{"doubleValue", finite_or_null(v.number)}};
        case K::Timestamp: return Json{{"timestampValue", v.text}};
        case K::String: return Json{{"stringValue", v.text}};
        case K::Bytes: return Json{{"bytesValue", v.text}};
        case K::Reference: return Json{{"referenceValue", v.text}};
        case K::GeoPoint:
            return Json{{"geoPointValue", Json{{"latitude", finite_or_null(v.number)},
                                               {"longitude", finite_or_null(v.longitude)}}}};
        case K::Array: {
            // Starting from an explicit array makes an empty one encode as "values": []; a default
            // Json would stay null. The object in the Map case is explicit for the same reason.
            Json values = Json::array();
            for (const auto& e : v.array) values.push_back(encode_firestore_value(e));
            return Json{{"arrayValue", Json{{"values", std::move(values)}}}};
        }
        case K::Map: {
            Json fields = Json::object();
            for (const auto& [k, e] : v.map) fields[k] = encode_firestore_value(e);
            return Json{{"mapValue", Json{{"fields", std::move(fields)}}}};
        }
    }
    // Reached only if `kind` holds a number that is no enumerator; a new Kind needs its own case
    // above, or it would be written as null.
    return Json{{"nullValue", nullptr}};
}

// Drops the type names, so the way back is not exact: a timestamp, bytes or reference becomes a
// plain string, which json_to_firestore_value would turn into kind String. One malformed integer
// at any depth fails the whole conversion.
Result<Json> firestore_value_to_json(const FirestoreValue& v) {
    using K = FirestoreValue::Kind;
    switch (v.kind) {
        case K::Null: return Json(nullptr);
        case K::Boolean: return Json(v.boolean);
        case K::Integer: {
            auto n = parse_i64(v.text);
            if (!n) return std::move(n).error();
            return Json(*n);
        }
        // A non-finite double becomes the number 0 here, while encode_firestore_value writes null
        // for it; geo point coordinates become null in both.
        case K::Double: return std::isfinite(v.number) ? Json(v.number) : Json(0);
        case K::Timestamp:
        case K::String:
        case K::Bytes:
        case K::Reference: return Json(v.text);
        case K::GeoPoint: return Json{{"latitude", finite_or_null(v.number)}, {"longitude", finite_or_null(v.longitude)}};
        case K::Array: {
            Json out = Json::array();
            for (const auto& e : v.array) {
                auto j = firestore_value_to_json(e);
                if (!j) return std::move(j).error();
                out.push_back(std::move(*j));
            }
            return out;
        }
        case K::Map: return fields_to_json(v.map);
    }
    return Json(nullptr);
}

// Works in mutual recursion with firestore_value_to_json, which calls it for nested maps. An empty
// field map gives {} and not null, and a failure is returned without the name of the field it came
// from.
Result<Json> fields_to_json(const FieldMap& fields) {
    Json out = Json::object();
    for (const auto& [k, v] : fields) {
        auto j = firestore_value_to_json(v);
        if (!j) return std::move(j).error();
        out[k] = std::move(*j);
    }
    return out;
}

namespace {
// Declared ahead because the public entry point below calls it, and because array_value and
// map_value call back into it before its definition.
Result<FirestoreValue> deserialize_value(const Json& value, int depth);
}  // namespace

Result<FirestoreValue> deserialize_firestore_value(const Json& value) { return deserialize_value(value, 0); }

namespace {

// Checks only that the JSON value is a string, not what it says: {"integerValue": "abc"} is
// accepted here and fails later in parse_i64. `refusal` is the complete error message.
Result<FirestoreValue> text_value(const Json& v, FirestoreValue::Kind kind, const char* refusal) {
    if (!v.is_string()) return Error(refusal);
    FirestoreValue out;
    out.kind = kind;
    out.text = v.get<std::string>();
    return out;
}

Result<FirestoreValue> geo_point_value(const Json& v) {
    if (!v.is_object()) return Error("geoPointValue must be an object");
    auto lat = v.find("latitude");
    // Any JSON number will do, so a latitude written as the integer 52 is read as 52.0. Ranges are
    // not checked.
    if (lat == v.end() || !lat->is_number()) return Error("geoPointValue.latitude must be a number");
    auto lon = v.find("longitude");
    if (lon == v.end() || !lon->is_number()) return Error("geoPointValue.longitude must be a number");
    FirestoreValue out;
    out.kind = FirestoreValue::Kind::GeoPoint;
    out.number = lat->get<double>();
    out.longitude = lon->get<double>();
    return out;
}

Result<FirestoreValue> array_value(const Json& v, int depth) {
    if (!v.is_object()) return Error("arrayValue must be an object");
    FirestoreValue out;
    out.kind = FirestoreValue::Kind::Array;
    auto values = v.find("values");
    // A missing or null "values" means an empty array. This returns before the depth check, so
    // such an array is accepted even at the limit.
    if (values == v.end() || values->is_null()) return out;
    // unreadable_text in sync_metadata.cpp looks for this wording to recognise a record it should
    // delete, so the two must change together. The prefixes added by outer levels leave the
    // wording intact.
    if (!values->is_array()) return Error("arrayValue.values must be an array, got: " + value_summary(*values));
    // The outermost array is at depth 0, so with a limit of 64 the depths 0 to 63 may hold
    // elements and a scalar may sit at 64. An array with a "values" list at depth 64 is refused,
    // even when the list is empty.
    if (depth >= kMaxFirestoreValueDepth) return too_deep();
    out.array.reserve(values->size());
    for (const auto& e : *values) {
        auto d = deserialize_value(e, depth + 1);
        // Each enclosing level adds its own prefix, so an error two arrays deep carries this text
        // twice, and the prefixes show the path of arrays and maps leading to it.
        if (!d) return Error("Failed to deserialize array value: " + d.error().full());
        out.array.push_back(std::move(*d));
    }
    return out;
}

Result<FirestoreValue> map_value(const Json& v, int depth) {
    if (!v.is_object()) return Error("mapValue must be an object");
    auto fields = v.find("fields");
    if (fields == v.end() || !fields->is_object()) return Error("mapValue.fields must be an object");
    if (depth >= kMaxFirestoreValueDepth) return too_deep();
    FirestoreValue out;
    out.kind = FirestoreValue::Kind::Map;
    for (auto it = fields->begin(); it != fields->end(); ++it) {
        auto d = deserialize_value(*it, depth + 1);
        if (!d) return Error("Failed to deserialize map value: " + d.error().full());
        out.map.emplace(it.key(), std::move(*d));
    }
    return out;
}

Error unknown_value_key(const std::string& key) {
    std::string expected;
    for (const char* k : kValueKeys) {
        if (!expected.empty()) expected += ", ";
        expected += "`" + std::string(k) + "`";
    }
    return Error("unknown field `" + key + "`, expected one of " + expected);
}

// Decodes one typed value whose arrays and maps lie `depth` levels inside the outermost value.
// The decoding recurses once per level, so the levels are bounded (kMaxFirestoreValueDepth).
Result<FirestoreValue> deserialize_value(const Json& value, int depth) {
    if (!value.is_object()) return invalid_type(value, kValueExpectation);
    // An empty object is reported as length 0 and anything above one member as 2, so three members
    // also read "invalid length 2". Past this check, begin() is known to point at the single
    // member.
    if (value.size() != 1)
        return Error("invalid length " + std::to_string(value.size() == 0 ? 0 : 2) + ", expected " + kValueExpectation);
    const std::string& key = value.begin().key();
    const Json& v = value.begin().value();
    using K = FirestoreValue::Kind;
    if (key == "nullValue") {
        if (!v.is_null()) return Error("nullValue must be null");
        return FirestoreValue{};
    }
    if (key == "booleanValue") {
        if (!v.is_boolean()) return Error("booleanValue must be a boolean");
        return FirestoreValue::from_bool(v.get<bool>());
    }
    if (key == "integerValue") return text_value(v, K::Integer, "integerValue must be a string");
    if (key == "doubleValue") {
        if (!v.is_number()) return Error("doubleValue must be a number");
        return FirestoreValue::from_double(v.get<double>());
    }
    if (key == "timestampValue") return text_value(v, K::Timestamp, "timestampValue must be a string");
    if (key == "stringValue") return text_value(v, K::String, "stringValue must be a string");
    if (key == "bytesValue") return text_value(v, K::Bytes, "bytesValue must be a string");
    if (key == "referenceValue") return text_value(v, K::Reference, "referenceValue must be a string");
    if (key == "geoPointValue") return geo_point_value(v);
    if (key == "arrayValue") return array_value(v, depth);
    if (key == "mapValue") return map_value(v, depth);
    return unknown_value_key(key);
}

}  // namespace

Result<FieldMap> deserialize_fields(const Json& value) {
    if (!value.is_object()) return invalid_type(value, "a map of Firestore fields");
    FieldMap fields;
    for (auto it = value.begin(); it != value.end(); ++it) {
        // Starts again at depth 0 for each field, so the nesting limit applies to a field's value
        // and the field map itself does not count as a level.
        auto d = deserialize_firestore_value(*it);
        if (!d) return std::move(d).error();
        fields.insert_or_assign(it.key(), std::move(*d));
    }
    return fields;
}

Result<FirestoreDocument> read_document_value(const Json& value) {
    if (!value.is_object()) return invalid_type(value, "struct FirestoreDocument");
    FirestoreDocument doc;
    auto name = value.find("name");
    if (name == value.end()) return Error("missing field `name`");
    if (!name->is_string()) return invalid_type(*name, "a string");
    doc.name = name->get<std::string>();
    auto fields = value.find("fields");
    if (fields == value.end()) return Error("missing field `fields`");
    auto f = deserialize_fields(*fields);
    if (!f) return std::move(f).error();
    doc.fields = std::move(*f);
    // The pairs hold pointers to the document's optionals, so the loop can fill the documents' own
    // members although it walks over copies of the pairs.
    for (auto [key, slot] : {std::pair{"createTime", &doc.create_time}, std::pair{"updateTime", &doc.update_time}}) {
        auto it = value.find(key);
        if (it == value.end() || it->is_null()) continue;
        if (!it->is_string()) return invalid_type(*it, "a string");
        *slot = it->get<std::string>();
    }
    return doc;
}

Result<FirestoreDocument> read_document_text(std::string_view text) {
    // nlohmann keeps the last of two equal keys; the callback notices a top-level key given twice.
    std::set<std::string> top_keys;
    std::optional<std::string> duplicate;
    auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
        // The parser reports keys of the outermost object at depth 1. In {"name": "a", "fields":
        // {"name": {}}} the inner "name" comes at depth 2 and is no duplicate.
        if (event == Json::parse_event_t::key && depth == 1) {
            const auto& k = parsed.get_ref<const std::string&>();
            if (!top_keys.insert(k).second && !duplicate) duplicate = k;
        }
        // Returning true keeps the element; false would make the parser drop it from the result.
        return true;
    };
    // Runs on the raw text, so input nested too deeply is refused before a tree is built from it.
    if (!json_depth_within(text))
        return Error("expected a JSON document nested at most " + std::to_string(kMaxJsonDepth) + " levels deep");
    Json parsed = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
    // With exceptions off, malformed text yields a discarded value. This is tested before
    // `duplicate`, which may already be set when the parser meets broken text further on.
    if (parsed.is_discarded()) return Error("expected a JSON document");
    if (duplicate) return Error("duplicate field `" + *duplicate + "`");
    return read_document_value(parsed);
}

}  // namespace qv::sync
