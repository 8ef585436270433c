/*
 * Checks the conversions between plain JSON, FirestoreValue and the typed JSON the service speaks,
 * and the reading of whole documents and time texts. Outgoing data runs from plain JSON through
 * json_to_fields or json_to_firestore_value to encode_firestore_value; incoming data runs through
 * deserialize_firestore_value and back to plain JSON with firestore_value_to_json. Much of the
 * weight lies on the edges: 64-bit limits, non-finite numbers, malformed replies and extreme
 * nesting. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>

#include "sync/firestore_value.h"
#include "sync/time_text.h"

namespace qv::sync {
namespace {

Json parse(const char* text) { return Json::parse(text); }
// Takes texts built at run time, such as those from nested_value.
Json parse(const std::string& text) { return Json::parse(text); }

TEST(FirestoreValueCodec, PlainJsonSurvivesTheRoundTripThroughTypedForm) {
    const char* cases[] = {
        R"({"n": null, "b": true, "f": false, "i": -1, "big": 9223372036854775807, "small": -9223372036854775808})",
        R"({"d": 1.5, "s": "omw", "t": "2025-03-02T09:05:03+00:00", "e": "", "emoji": "😀"})",
        R"({"arr": [1, "two", [3, {"four": 4}], []], "map": {"inner": {"deeper": [true, null]}}, "empty": {}})",
    };
    for (const char* text : cases) {
        const Json plain = parse(text);
        auto fields = json_to_fields(plain);
        ASSERT_TRUE(fields.ok()) << text;
        // Encoding works on one value at a time, so the object of typed fields is put together
        // here by hand.
        Json typed = Json::object();
        for (const auto& [k, v] : *fields) typed[k] = encode_firestore_value(v);
        // Dumping and parsing again sends the typed form through real text, as a request and reply
        // would, so a value that exists only in memory cannot pass.
        auto decoded = deserialize_fields(Json::parse(typed.dump()));
        ASSERT_TRUE(decoded.ok()) << decoded.error().full();
        auto back = fields_to_json(*decoded);
        ASSERT_TRUE(back.ok()) << back.error().full();
        EXPECT_EQ(*back, plain) << text;
    }
}

TEST(FirestoreValueCodec, PlainJsonConvertsToTheExpectedKinds) {
    struct Case {
        const char* json;
        FirestoreValue::Kind kind;
        const char* text;
    } cases[] = {
        {"null", FirestoreValue::Kind::Null, ""},
        {"-1", FirestoreValue::Kind::Integer, "-1"},
        {"42", FirestoreValue::Kind::Integer, "42"},
        {"9223372036854775808", FirestoreValue::Kind::Double, ""},
        {"1.0", FirestoreValue::Kind::Double, ""},
        {"1e3", FirestoreValue::Kind::Double, ""},
        {"\"2025-03-02T09:05:03Z\"", FirestoreValue::Kind::String, "2025-03-02T09:05:03Z"},
        {"[]", FirestoreValue::Kind::Array, ""},
        {"{}", FirestoreValue::Kind::Map, ""},
    };
    for (const auto& c : cases) {
        auto v = json_to_firestore_value(parse(c.json));
        EXPECT_EQ(v.kind, c.kind) << c.json;
        EXPECT_EQ(v.text, c.text) << c.json;
    }
    // The value is 2 to the power 63, which a double holds exactly, so comparing for equality is
    // sound.
    EXPECT_EQ(json_to_firestore_value(parse("9223372036854775808")).number, 9223372036854775808.0);
}

TEST(FirestoreValueCodec, EncodesEveryKindInTheServiceForm) {
    FirestoreValue geo;
    geo.kind = FirestoreValue::Kind::GeoPoint;
    // A geo point keeps its latitude in number, the field doubles use; only the longitude has a
    // field of its own.
    geo.number = 1.5;
    geo.longitude = std::numeric_limits<double>::infinity();
    FirestoreValue ref;
    ref.kind = FirestoreValue::Kind::Reference;
    ref.text = "projects/p/databases/(default)/documents/a/b";
    struct Case {
        FirestoreValue value;
        const char* expected;
    } cases[] = {
        {FirestoreValue::null(), R"({"nullValue":null})"},
        {FirestoreValue::from_bool(true), R"({"booleanValue":true})"},
        {FirestoreValue::integer("12"), R"({"integerValue":"12"})"},
        {FirestoreValue::from_double(2.5), R"({"doubleValue":2.5})"},
        {FirestoreValue::from_double(std::nan("")), R"({"doubleValue":null})"},
        {FirestoreValue::timestamp("2025-01-01T00:00:00Z"), R"({"timestampValue":"2025-01-01T00:00:00Z"})"},
        {FirestoreValue::string("x"), R"({"stringValue":"x"})"},
        {FirestoreValue::bytes("AAE="), R"({"bytesValue":"AAE="})"},
        {ref, R"({"referenceValue":"projects/p/databases/(default)/documents/a/b"})"},
        {geo, R"({"geoPointValue":{"latitude":1.5,"longitude":null}})"},
        {json_to_firestore_value(parse("[]")), R"({"arrayValue":{"values":[]}})"},
        {json_to_firestore_value(parse("{}")), R"({"mapValue":{"fields":{}}})"},
    };
    // Compares the dumped text, so the exact spelling counts, for example 12 in quotes and 2.5
    // without.
    for (const auto& c : cases) EXPECT_EQ(encode_firestore_value(c.value).dump(), c.expected);
}

TEST(FirestoreValueCodec, TypedValuesConvertToPlainJson) {
    // In plain JSON a NaN turns into 0, unlike the null it gets in the service form.
    EXPECT_EQ(*firestore_value_to_json(FirestoreValue::from_double(std::nan(""))), Json(0));
    EXPECT_EQ(*firestore_value_to_json(FirestoreValue::integer("-9223372036854775808")),
              Json(std::numeric_limits<std::int64_t>::min()));
    // The whole text must be a number that fits 64 signed bits: trailing letters, an empty text, a
    // fraction, a leading space and a value one past the maximum are each refused rather than
    // partly read.
    for (const char* bad : {"12a", "", "9223372036854775808", "1.0", " 1"}) {
        auto r = firestore_value_to_json(FirestoreValue::integer(bad));
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().message(), "Invalid integer value");
    }
    EXPECT_EQ(json_to_fields(parse("[1]")).error().message(), "Top-level value must be an object");
}

TEST(FirestoreValueCodec, DecodingAcceptsTheServiceForms) {
    struct Case {
        const char* typed;
        const char* plain;
    } cases[] = {
        {R"({"doubleValue": 3})", "3.0"},
        {R"({"arrayValue": {}})", "[]"},
        {R"({"arrayValue": {"values": null}})", "[]"},
        {R"({"mapValue": {"fields": {}}})", "{}"},
        {R"({"timestampValue": "2025-01-01T00:00:00Z"})", R"("2025-01-01T00:00:00Z")"},
        {R"({"geoPointValue": {"latitude": 1, "longitude": 2, "other": "x"}})", R"({"latitude":1.0,"longitude":2.0})"},
        {R"({"mapValue": {"fields": {"a": {"arrayValue": {"values": [{"integerValue": "7"}]}}}}})", R"({"a":[7]})"},
    };
    for (const auto& c : cases) {
        auto v = deserialize_firestore_value(parse(c.typed));
        ASSERT_TRUE(v.ok()) << c.typed << ": " << v.error().full();
        EXPECT_EQ(*firestore_value_to_json(*v), parse(c.plain)) << c.typed;
    }
    // Decoding checks only that integerValue is a string and keeps its text. Whether it is a
    // number is decided later, in firestore_value_to_json, so a caller that never converts the
    // value sees no error.
    auto odd = deserialize_firestore_value(parse(R"({"integerValue": "12a"})"));
    ASSERT_TRUE(odd.ok());
    EXPECT_EQ(odd->text, "12a");
}

TEST(FirestoreValueCodec, DecodingRefusesBadInputWithClearTexts) {
    struct Case {
        const char* typed;
        const char* error;
    } cases[] = {
        {R"("text")", "invalid type: string of 4 bytes, expected a Firestore value object"},
        {R"({})", "invalid length 0, expected a Firestore value object"},
        {R"({"nullValue": null, "stringValue": "x"})", "invalid length 2, expected a Firestore value object"},
        {R"({"nullValue": 0})", "nullValue must be null"},
        {R"({"booleanValue": "true"})", "booleanValue must be a boolean"},
        {R"({"integerValue": 12})", "integerValue must be a string"},
        {R"({"doubleValue": "1"})", "doubleValue must be a number"},
        {R"({"timestampValue": 1})", "timestampValue must be a string"},
        {R"({"stringValue": null})", "stringValue must be a string"},
        {R"({"bytesValue": 1})", "bytesValue must be a string"},
        {R"({"referenceValue": 1})", "referenceValue must be a string"},
        {R"({"geoPointValue": 1})", "geoPointValue must be an object"},
        {R"({"geoPointValue": {"longitude": 1}})", "geoPointValue.latitude must be a number"},
        {R"({"geoPointValue": {"latitude": 1}})", "geoPointValue.longitude must be a number"},
        {R"({"arrayValue": []})", "arrayValue must be an object"},
        {R"({"arrayValue": {"values": 5}})", "arrayValue.values must be an array, got: 5"},
        // A reply's text is named by its kind and length, never quoted.
        {R"({"arrayValue": {"values": "refresh-token-value"}})",
         "arrayValue.values must be an array, got: string of 19 bytes"},
        {R"({"arrayValue": {"values": {"idToken": "eyJ.x.y"}}})", "arrayValue.values must be an array, got: map of 1 members"},
        {R"({"stringValue": {"t": "secret"}})", "stringValue must be a string"},
        {R"({"arrayValue": {"values": [{"integerValue": 1}]}})",
         "Failed to deserialize array value: integerValue must be a string"},
        {R"({"mapValue": 1})", "mapValue must be an object"},
        {R"({"mapValue": {}})", "mapValue.fields must be an object"},
        {R"({"mapValue": {"fields": {"a": {"x": 1}}}})",
         "Failed to deserialize map value: unknown field `x`, expected one of `nullValue`, `booleanValue`, "
         "`integerValue`, `doubleValue`, `timestampValue`, `stringValue`, `bytesValue`, `referenceValue`, "
         "`geoPointValue`, `arrayValue`, `mapValue`"},
    };
    for (const auto& c : cases) {
        auto v = deserialize_firestore_value(parse(c.typed));
        ASSERT_FALSE(v.ok()) << c.typed;
        EXPECT_EQ(v.error().message(), c.error) << c.typed;
    }
}

// `levels` arrays or maps, one inside the other, around a string.
std::string nested_value(int levels, bool maps) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
        // Each level adds one opening and one closing piece, and all closers are alike, so they
        // need no reversing. One array level gives {"arrayValue": {"values": [ before the string
        // and ]}} after it; zero levels give the bare string value.
        open += maps ? R"({"mapValue": {"fields": {"a": )" : R"({"arrayValue": {"values": [)";
        close += maps ? "}}}" : "]}}";
    }
    return open + R"({"stringValue": "x"})" + close;
}

TEST(FirestoreValueCodec, NestingIsBoundedPastTheDocumentStoresOwnLimit) {
    for (bool maps : {true, false}) {
        SCOPED_TRACE(maps ? "maps" : "arrays");
        EXPECT_TRUE(deserialize_firestore_value(parse(nested_value(20, maps))).ok()) << "the store's own limit";
        // The bound is inclusive: exactly kMaxFirestoreValueDepth levels still decode, and one
        // more is refused.
        EXPECT_TRUE(deserialize_firestore_value(parse(nested_value(kMaxFirestoreValueDepth, maps))).ok());
        auto deep = deserialize_firestore_value(parse(nested_value(kMaxFirestoreValueDepth + 1, maps)));
        ASSERT_FALSE(deep.ok());
        // The depth error must come back as a single entry. Wrapping it once per level on the way
        // out would build a chain as long as the nesting.
        EXPECT_EQ(deep.error().chain().size(), 1u);
        EXPECT_NE(deep.error().message().find("Firestore value nested deeper than 64 levels of arrays and maps"),
                  std::string::npos);
    }
}

// A document nested far past any bound (about 2 MB of text) is refused with an error on a thread
// of its own (whose stack is all a worker has), instead of overflowing that stack.
TEST(FirestoreDocumentReading, ADeeplyNestedDocumentIsAnErrorNotACrash) {
    // One map level takes 33 characters, 30 to open and 3 to close, so 60,000 levels come to about
    // 1.98 million.
    const std::string doc = R"({"name": "projects/p/databases/(default)/documents/c/d", "fields": {"f": )" +
                            nested_value(60'000, true) + "}}";
    std::string listing = R"({"documents": [)" + doc + "]}";
    // Both results are written by the thread and read only after join(), so they need no lock.
    Result<FirestoreDocument> from_text = Error("not run");
    Result<FirestoreValue> from_value = Error("not run");
    std::thread t([&] {
        // Two routes are tried: reading the document straight from text, and decoding a value
        // taken out of JSON that is already parsed. parsed is local to the lambda, so tearing down
        // the parsed tree also has to fit on this thread's stack.
        from_text = read_document_text(doc);
        Json parsed = Json::parse(listing);
        from_value = deserialize_firestore_value(parsed["documents"][0]["fields"]["f"]);
    });
    t.join();
    EXPECT_FALSE(from_text.ok());
    EXPECT_FALSE(from_value.ok());
}

TEST(FirestoreDocumentReading, ReadsNameFieldsAndTimesAndSkipsOtherKeys) {
    auto doc = read_document_text(
        R"({"name": "projects/p/databases/(default)/documents/c/omw", "fields": {"a": {"stringValue": "x"},
            "a": {"stringValue": "later"}}, "createTime": null, "updateTime": "2025-01-01T00:00:00Z",
            "extra": [1, 2]})");
    ASSERT_TRUE(doc.ok()) << doc.error().full();
    EXPECT_EQ(doc->id(), "omw");
    EXPECT_EQ(doc->field("a")->text, "later");
    EXPECT_FALSE(doc->create_time.has_value());
    EXPECT_EQ(doc->update_time, "2025-01-01T00:00:00Z");
}

TEST(FirestoreDocumentReading, RefusesDocumentsMissingRequiredKeysOrRepeatingOne) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"name": "n"})", "missing field `fields`"},
        {R"({"fields": {}})", "missing field `name`"},
        {R"({"name": "n", "fields": {}, "name": "m"})", "duplicate field `name`"},
        {R"({"name": 5, "fields": {}})", "invalid type: integer `5`, expected a string"},
        {R"(not json)", "expected a JSON document"},
    };
    for (const auto& c : cases) {
        auto d = read_document_text(c.text);
        ASSERT_FALSE(d.ok()) << c.text;
        EXPECT_EQ(d.error().message(), c.error) << c.text;
    }
}

TEST(Rfc3339Text, FormatsUtcWithTheShortestFractionAndReadsAnyOffset) {
    // Fractions are written in groups of three digits, as few as keep the value exact: none for 0,
    // .120 for 120 ms, .120500 for 120.5 ms and nine digits for a single nanosecond. UTC is
    // written as +00:00, not Z.
    EXPECT_EQ(format_rfc3339(Instant{1740906303, 0}), "2025-03-02T09:05:03+00:00");
    EXPECT_EQ(format_rfc3339(Instant{1740906303, 120'000'000}), "2025-03-02T09:05:03.120+00:00");
    EXPECT_EQ(format_rfc3339(Instant{1740906303, 120'500'000}), "2025-03-02T09:05:03.120500+00:00");
    EXPECT_EQ(format_rfc3339(Instant{1740906303, 1}), "2025-03-02T09:05:03.000000001+00:00");
    EXPECT_EQ(format_compact_utc(Instant{1740906303, 0}), "20250302_090503");

    struct Case {
        const char* text;
        std::int64_t seconds;
        std::int32_t nanos;
    } ok_cases[] = {
        {"2025-03-02T09:05:03Z", 1740906303, 0},
        {"2025-03-02T10:05:03+01:00", 1740906303, 0},
        {"2025-03-02t09:05:03.5z", 1740906303, 500'000'000},
        {"2025-03-01T23:05:03.25-10:00", 1740906303, 250'000'000},
        {"1969-12-31T23:59:59.5Z", -1, 500'000'000},
    };
    for (const auto& c : ok_cases) {
        auto t = parse_rfc3339(c.text);
        ASSERT_TRUE(t.ok()) << c.text;
        EXPECT_EQ(t->seconds, c.seconds) << c.text;
        EXPECT_EQ(t->nanos, c.nanos) << c.text;
    }
    // In turn: a space for the T, no offset, a day that does not exist, no date at all, an offset
    // without its colon, and trailing text.
    for (const char* bad : {"2025-03-02 09:05:03Z", "2025-03-02T09:05:03", "2025-02-30T00:00:00Z", "yesterday",
                            "2025-03-02T09:05:03+0100", "2025-03-02T09:05:03Zjunk"})
        EXPECT_FALSE(parse_rfc3339(bad).ok()) << bad;
}

TEST(Rfc3339Text, CloudInstantsRoundDownToWholeSeconds) {
    EXPECT_EQ(parse_rfc3339("2025-03-02T09:05:03.999Z")->floor_seconds(), 1740906303);
    // Rounds down and not towards zero, so an instant just before the epoch lands on -1.
    EXPECT_EQ(parse_rfc3339("1969-12-31T23:59:59.5Z")->floor_seconds(), -1);
    // Differences, by contrast, are cut towards zero: 1.9 seconds give 1 and -1.9 give -1. The
    // nanoseconds take part, so from 100.5 to 101 is 0 although the seconds fields differ by one.
    EXPECT_EQ(whole_seconds_between(Instant{100, 0}, Instant{101, 900'000'000}), 1);
    EXPECT_EQ(whole_seconds_between(Instant{101, 900'000'000}, Instant{100, 0}), -1);
    EXPECT_EQ(whole_seconds_between(Instant{100, 500'000'000}, Instant{101, 0}), 0);
}

}  // namespace
}  // namespace qv::sync
