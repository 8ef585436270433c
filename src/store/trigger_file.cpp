/*
 * Turns trigger records into the JSON text of an export file, reads such text back into entries,
 * and builds the timestamps and default file name that go with it. Writing collects the records in
 * one ordered JSON tree and dumps it to text at the end. Reading parses the whole text first, then
 * checks it entry by entry and stops at the first fault, so a caller gets either the complete list
 * or an error. The directions are not symmetric: is_encrypted and updated_at are written, but the
 * reader checks their types and drops the values.
 */
#include "store/trigger_file.h"

#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/bytes.h"
#include "log/logging.h"
#include "store/config.h"
#include "core/civil_date.h"

namespace qv {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Takes the kind of the value and the place, not the value itself, so rejected content stays out
// of the error text.
Error invalid_type(const json& v, const char* expected, const std::string& where) {
    return Error("invalid type: " + std::string(json_kind_name(v)) + ", expected " + expected + " at " + where);
}

// The pointer refers into `object` and is good only while that lives unchanged. A null pointer
// means the key is absent; a key holding JSON null still gives a pointer, so callers decide
// whether null is allowed.
const json* find(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// An optional text: absent and null give none.
Result<std::optional<std::string>> optional_text(const json& object, const char* key, const std::string& where) {
    const json* v = find(object, key);
    if (!v || v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return invalid_type(*v, "a string", where + "." + key);
    return std::optional<std::string>(v->get<std::string>());
}

// Only `trigger` is required; other absent keys leave the defaults of ExportMappingEntry. JSON
// null counts as absent for the texts but is a type error for replacement_format and is_sensitive.
// The sealed text is taken as it stands, without decoding its hexadecimal here.
Result<ExportMappingEntry> entry_from_json(const json& v, const std::string& where) {
    if (!v.is_object()) return invalid_type(v, "struct ExportMappingEntry", where);
    ExportMappingEntry e;

    const json* trigger = find(v, "trigger");
    if (!trigger) return Error("missing field `trigger` at " + where);
    if (!trigger->is_string()) return invalid_type(*trigger, "a string", where + ".trigger");
    e.trigger = trigger->get<std::string>();

    auto plain = optional_text(v, "replacement_plaintext", where);
    if (!plain) return std::move(plain).error();
    e.replacement_plaintext = std::move(*plain);
    auto sealed = optional_text(v, "replacement_encrypted", where);
    if (!sealed) return std::move(sealed).error();
    e.replacement_encrypted = std::move(*sealed);

    if (const json* f = find(v, "replacement_format")) {
        const std::string at = where + ".replacement_format";
        // nlohmann::json reports unsigned numbers as integers too, so the sign test first sets
        // those aside. 255 is accepted, 256 and -1 are invalid values, and 1.0 is a type error
        // because it parses as floating point.
        if (f->is_number_unsigned() || f->is_number_integer()) {
            if (f->is_number_integer() && !f->is_number_unsigned() && f->get<std::int64_t>() < 0)
                return Error("invalid value: integer, expected u8 at " + at);
            const auto n = f->get<std::uint64_t>();
            if (n > 255) return Error("invalid value: integer, expected u8 at " + at);
            e.replacement_format = static_cast<std::uint8_t>(n);
        } else {
            return invalid_type(*f, "u8", at);
        }
    }
    if (const json* s = find(v, "is_sensitive")) {
        if (!s->is_boolean()) return invalid_type(*s, "a boolean", where + ".is_sensitive");
        e.is_sensitive = s->get<bool>();
    }
    // Read for their types only.
    if (const json* s = find(v, "is_encrypted"); s && !s->is_null() && !s->is_boolean())
        return invalid_type(*s, "a boolean", where + ".is_encrypted");
    auto updated = optional_text(v, "updated_at", where);
    if (!updated) return std::move(updated).error();
    return e;
}

}  // namespace

std::optional<std::string> format_rfc3339_utc(std::int64_t unix_seconds, std::uint32_t nanoseconds) {
    // Checked before the calendar conversion, so civil_time_of sees only instants in the supported
    // range, and the fraction below can never need more than nine digits.
    if (unix_seconds > kHighestCommonUnixSeconds || unix_seconds < kLowestCommonUnixSeconds ||
        nanoseconds >= 1'000'000'000u)
        return std::nullopt;
    const CivilTime c = civil_time_of(unix_seconds);
    char buf[80];
    // The width of 5 in the second format counts the sign: year 10000 prints as "+10000" and year
    // -1 as "-0001".
    std::snprintf(buf, sizeof buf,
                  c.year >= 0 && c.year <= 9999 ? "%04lld-%02u-%02uT%02u:%02u:%02u" : "%+05lld-%02u-%02uT%02u:%02u:%02u",
                  static_cast<long long>(c.year), c.month, c.day, c.hour, c.minute, c.second);
    std::string out = buf;
    if (nanoseconds != 0) {
        char frac[16];
        // The coarsest unit that divides evenly decides the digits: 120,000,000 gives ".120",
        // while 1,500 divides by neither a million nor a thousand and gives ".000001500".
        if (nanoseconds % 1'000'000 == 0)
            std::snprintf(frac, sizeof frac, ".%03u", nanoseconds / 1'000'000);
        else if (nanoseconds % 1'000 == 0)
            std::snprintf(frac, sizeof frac, ".%06u", nanoseconds / 1'000);
        else
            std::snprintf(frac, sizeof frac, ".%09u", nanoseconds);
        out += frac;
    }
    out += "+00:00";
    return out;
}

std::optional<std::string> format_rfc3339_utc(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto since = duration_cast<nanoseconds>(when.time_since_epoch());
    auto secs = duration_cast<seconds>(since);
    auto nanos = since - secs;
    // duration_cast rounds towards zero, so an instant before 1970 leaves a negative remainder,
    // which the unsigned parameter cannot carry. A quarter second before the epoch starts as 0 s
    // and -250,000,000 ns and becomes -1 s and 750,000,000 ns.
    if (nanos.count() < 0) {
        secs -= seconds(1);
        nanos += seconds(1);
    }
    return format_rfc3339_utc(secs.count(), static_cast<std::uint32_t>(nanos.count()));
}

Result<std::string> serialize_export_file(const std::vector<MappingRecord>& records,
                                          std::chrono::system_clock::time_point export_time) {
    auto export_date = format_rfc3339_utc(export_time);
    if (!export_date) return Error("export time is not representable").context("Failed to serialize export file");

    // ordered_json writes keys in the order they were inserted, so the order of the assignments
    // below is the layout of the file. Moving one changes the output.
    ordered_json doc = ordered_json::object();
    doc["export_date"] = *export_date;
    ordered_json list = ordered_json::array();
    for (const auto& r : records) {
        std::string updated = *export_date;
        // An update time is passed as whole seconds, so it carries no fraction, while the export
        // time used in its place may have one.
        if (r.updated_at)
            if (auto t = format_rfc3339_utc(*r.updated_at)) updated = std::move(*t);
        ordered_json e = ordered_json::object();
        // A sensitive record is written with its sealed bytes only, and its plaintext field is not
        // looked at. Missing bytes become an empty string, so the key is present in each sensitive
        // entry.
        if (r.is_sensitive) {
            e["is_encrypted"] = true;
            e["is_sensitive"] = true;
            e["replacement_encrypted"] = r.replacement_encrypted ? to_hex(*r.replacement_encrypted) : std::string();
            e["replacement_format"] = r.replacement_format;
            e["trigger"] = r.trigger;
            e["updated_at"] = std::move(updated);
        } else {
            e["is_sensitive"] = false;
            e["replacement_format"] = r.replacement_format;
            e["replacement_plaintext"] = r.replacement_plaintext.value_or(std::string());
            e["trigger"] = r.trigger;
            e["updated_at"] = std::move(updated);
        }
        list.push_back(std::move(e));
    }
    doc["mappings"] = std::move(list);
    // dump throws on text that is not valid UTF-8; the catch turns that into an Error, as callers
    // expect a Result.
    try {
        return doc.dump(2);
    } catch (const std::exception&) {
        return Error("text is not valid UTF-8").context("Failed to serialize export file");
    }
}

Result<ExportFile> parse_export_file(std::string_view text) {
    auto doc = parse_json_strict(text);
    if (!doc) return std::move(doc).error();
    if (!doc->is_object()) return invalid_type(*doc, "struct ExportFile", "the top level");
    ExportFile file;
    auto date = optional_text(*doc, "export_date", "the top level");
    if (!date) return std::move(date).error();
    file.export_date = std::move(*date);
    const json* list = find(*doc, "mappings");
    // The key must be present, but an empty array is fine and gives a file with no entries.
    if (!list) return Error("missing field `mappings`");
    if (!list->is_array()) return invalid_type(*list, "a sequence", "mappings");
    file.mappings.reserve(list->size());
    // The index in the error path counts from zero, so "mappings[2]" is the third entry.
    for (std::size_t i = 0; i < list->size(); ++i) {
        auto e = entry_from_json((*list)[i], "mappings[" + std::to_string(i) + "]");
        if (!e) return std::move(e).error();
        file.mappings.push_back(std::move(*e));
    }
    return file;
}

std::string default_export_file_name(platform::Environment& env, std::chrono::system_clock::time_point now) {
    std::string computer;
    if (auto v = env.get("COMPUTERNAME")) computer = std::move(*v);
    else if (auto h = env.get("HOSTNAME")) computer = std::move(*h);
    else computer = "unknown";
    // Replaces the characters Windows forbids in file names one for one, so "PC:1" becomes "PC_1".
    // The time pattern below uses hyphens instead of colons for the same reason.
    for (char& c : computer) {
        switch (c) {
            case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|': c = '_'; break;
            default: break;
        }
    }
    return "quorvellane-" + computer + "-data-" + format_local_time(now, "%Y-%m-%d_%H-%M-%S") + ".json";
}

}  // namespace qv
