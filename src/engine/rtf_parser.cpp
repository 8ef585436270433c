#include "engine/rtf_parser.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/secret.h"
#include "engine/rtf_code_pages.h"
#include "core/unicode_text.h"

namespace qv {

namespace {

// Control words that open a destination whose content is not document text. A group holding one
// is skipped to its end; so is any group marked with "\*" (an optional destination).
constexpr std::string_view kDestinations[] = {
    "aftncn",     "aftnsep",    "aftnsepc",   "annotation", "atnauthor",  "atndate",   "atnid",
    "atnref",     "atrfend",    "atrfstart",  "author",     "bkmkend",    "bkmkstart", "buptim",
    "category",   "colorschememapping",       "colortbl",   "comment",    "company",   "creatim",
    "datafield",  "datastore",  "doccomm",    "docvar",     "falt",       "fchars",    "ffname",
    "filetbl",    "fldinst",    "fonttbl",    "footer",     "footerf",    "footerl",   "footerr",
    "footnote",   "formfield",  "ftncn",      "ftnsep",     "ftnsepc",    "generator", "header",
    "headerf",    "headerl",    "headerr",    "hlinkbase",  "info",       "keywords",  "latentstyles",
    "lchars",     "listoverridetable",        "listpicture", "listtable", "manager",   "mmathPr",
    "nesttableprops",           "nonesttables", "nonshppict", "objclass",  "object",    "objdata",
    "oleclsid",   "operator",   "panose",     "password",   "pgdsctbl",   "pict",      "pntxta",
    "pntxtb",     "printim",    "private",    "revtbl",     "revtim",     "rsidtbl",   "rxe",
    "shp",        "shppict",    "stylesheet", "subject",    "tc",         "template",  "themedata",
    "title",      "txe",        "userprops",  "xe",         "xmlnstbl",   "wgrffmtfilter",
};

bool is_destination(std::string_view word) {
    return std::find(std::begin(kDestinations), std::end(kDestinations), word) != std::end(kDestinations);
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Control characters are dropped from the text, except tab, line feed and carriage return.
bool is_dropped_control(char32_t c) {
    if (c == U'\t' || c == U'\n' || c == U'\r') return false;
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

class RtfReader {
public:
    explicit RtfReader(std::string_view rtf) : in_(rtf) {
        // Most constructs yield at most as many bytes as they read, but an invalid byte becomes
        // U+FFFD (three bytes), so the output can outgrow this; put() wipes a block it outgrows,
        // leaving no stray copy of a secret replacement in freed memory.
        out_.reserve(rtf.size());
    }

    std::string run() {
        while (pos_ < in_.size()) step();
        flush_pending();
        return finish();
    }

private:
    struct Group {
        bool skip = false;        // inside a destination: nothing is output
        bool font_table = false;  // inside the font table: \f and \fcharset define fonts
        int uc = 1;               // fallback characters that follow each \uN
        int font = -1;            // current font, -1 for the document's default
    };

    void step() {
        const char c = in_[pos_];
        if (c == '{') {
            ++pos_;
            end_run();
            groups_.push_back(group_);
            return;
        }
        if (c == '}') {
            ++pos_;
            end_run();
            if (!groups_.empty()) {
                group_ = groups_.back();
                groups_.pop_back();
            }
            return;
        }
        if (c == '\\') {
            ++pos_;
            escape();
            return;
        }
        if (c == '\r' || c == '\n') {  // line breaks of the file itself are not text
            ++pos_;
            return;
        }
        const char32_t ch = decode_utf8_at(in_, pos_);
        if (consume_fallback()) return;
        if (take_double_byte_trail()) return;
        text(ch);
    }

    void escape() {
        if (pos_ >= in_.size()) return;  // a lone backslash at the end is dropped
        const char c = in_[pos_];
        if (is_ascii_letter(c)) {
            control_word();
            return;
        }
        if (c == '\'') {
            ++pos_;
            hex_escape();
            return;
        }
        if (c == '*') {
            ++pos_;
            group_.skip = true;
            return;
        }
        if (c == '\r' || c == '\n') {  // a backslash before a line break of the file is \par
            ++pos_;
            if (consume_fallback()) return;
            end_run();
            control_output(U'\n');
            return;
        }
        if (c == '-' || c == '\\' || c == '_' || c == '{' || c == '}') {
            ++pos_;
            if (consume_fallback()) return;
            end_run();
            text(static_cast<char32_t>(c));
            return;
        }
        decode_utf8_at(in_, pos_);  // any other control symbol gives nothing
        consume_fallback();
    }

    void control_word() {
        const std::size_t word_start = pos_;
        while (pos_ < in_.size() && is_ascii_letter(in_[pos_])) ++pos_;
        const std::string_view word = in_.substr(word_start, pos_ - word_start);

        const std::size_t param_start = pos_;
        while (pos_ < in_.size() && (in_[pos_] == '-' || (in_[pos_] >= '0' && in_[pos_] <= '9'))) ++pos_;
        std::optional<long> param = parse_parameter(in_.substr(param_start, pos_ - param_start));
        if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;

        if (word == "bin") {  // raw binary data follows; it may hold braces and backslashes
            const std::size_t length = param && *param > 0 ? static_cast<std::size_t>(*param) : 0;
            pos_ += std::min(length, in_.size() - pos_);
            return;
        }
        if (consume_fallback()) return;
        end_run();

        if (word == "par" || word == "line") return control_output(U'\n');
        if (word == "tab") return control_output(U'\t');
        if (word == "emdash") return control_output(0x2014);
        if (word == "endash") return control_output(0x2013);
        if (word == "bullet") return control_output(0x2022);
        if (word == "ldblquote" || word == "rdblquote") return control_output(U'"');
        if (word == "lquote" || word == "rquote") return control_output(U'\'');
        if (word == "u") {
            if (param) unicode_escape(*param);
            return;
        }
        if (word == "uc") {
            if (param) group_.uc = static_cast<int>(std::clamp<long>(*param, 0, 16));
            return;
        }
        if (word == "ansicpg") {
            if (param) ansi_code_page_ = static_cast<int>(*param);
            return;
        }
        if (word == "mac") ansi_code_page_ = 10000;
        if (word == "pc") ansi_code_page_ = 437;
        if (word == "pca") ansi_code_page_ = 850;
        if (word == "deff" && param) default_font_ = static_cast<int>(*param);
        if (word == "f" && param) {
            if (group_.font_table) {
                defining_font_ = static_cast<int>(*param);
            } else {
                group_.font = static_cast<int>(*param);
            }
        }
        if (group_.font_table && defining_font_ >= 0 && param) {
            if (word == "fcharset") {
                if (int page = code_page_of_charset(static_cast<int>(*param)); page != 0)
                    font_code_pages_.try_emplace(defining_font_, page);
            } else if (word == "cpg") {
                font_code_pages_[defining_font_] = static_cast<int>(*param);
            }
        }
        if (is_destination(word)) {
            group_.skip = true;
            if (word == "fonttbl") group_.font_table = true;
        }
    }

    static std::optional<long> parse_parameter(std::string_view digits) {
        std::size_t i = 0;
        bool negative = false;
        if (i < digits.size() && digits[i] == '-') negative = true, ++i;
        if (i >= digits.size() || digits[i] < '0' || digits[i] > '9') return std::nullopt;
        long value = 0;
        for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i)
            value = std::min<long>(value * 10 + (digits[i] - '0'), 1'000'000'000L);
        return negative ? -value : value;
    }

    void hex_escape() {
        // The next two characters are consumed whatever they are; fewer than two give nothing.
        std::size_t p = pos_;
        if (p >= in_.size()) return;
        const char32_t first = decode_utf8_at(in_, p);
        if (p >= in_.size()) {
            pos_ = p;
            return;
        }
        const char32_t second = decode_utf8_at(in_, p);
        pos_ = p;
        const int hi = first < 0x80 ? hex_value(static_cast<char>(first)) : -1;
        const int lo = second < 0x80 ? hex_value(static_cast<char>(second)) : -1;
        if (hi < 0 || lo < 0) return;
        if (consume_fallback()) return;
        if (take_double_byte_trail()) return;
        const auto byte = static_cast<unsigned char>(hi * 16 + lo);
        const int page = code_page();
        if (byte >= 0x80 && is_double_byte_lead(page, byte)) {
            double_byte_lead_ = true;
            return;
        }
        if (auto ch = decode_code_page_byte(page, byte)) {
            text(*ch);
        } else if (!is_known_code_page(page)) {
            text(kReplacementCharacter);
        }
        // A byte the page leaves undefined gives nothing.
    }

    void unicode_escape(long value) {
        if (value < 0) value += 65536;
        fallback_left_ = group_.uc;
        if (group_.skip || value < 0 || value > 0xFFFF) return;
        const auto unit = static_cast<char32_t>(value);
        if (high_surrogate_ != 0) {
            const char32_t high = high_surrogate_;
            high_surrogate_ = 0;
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                emit(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                return;
            }
            emit(kReplacementCharacter);
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            high_surrogate_ = unit;
            return;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) return emit(kReplacementCharacter);
        if (!is_dropped_control(unit)) emit(unit);
    }

    // The characters after \uN stand in for it in readers without Unicode; they are skipped. A
    // group boundary ends the skipping.
    bool consume_fallback() {
        if (fallback_left_ <= 0) return false;
        --fallback_left_;
        return true;
    }

    // A double-byte character's second byte, after its lead byte: the pair gives one replacement
    // character (those pages are not decoded).
    bool take_double_byte_trail() {
        if (!double_byte_lead_) return false;
        double_byte_lead_ = false;
        if (!group_.skip) emit(kReplacementCharacter);
        return true;
    }

    // Anything but a fallback or trail byte ends an unfinished double-byte character and the
    // fallback run.
    void end_run() {
        fallback_left_ = 0;
        if (double_byte_lead_) {
            double_byte_lead_ = false;
            if (!group_.skip) emit(kReplacementCharacter);
        }
    }

    int code_page() const {
        const int font = group_.font >= 0 ? group_.font : default_font_;
        if (auto it = font_code_pages_.find(font); it != font_code_pages_.end()) return it->second;
        return ansi_code_page_;
    }

    void text(char32_t c) {
        if (group_.skip || is_dropped_control(c)) return;
        emit(c);
    }

    void control_output(char32_t c) {
        if (!group_.skip) emit(c);
    }

    void emit(char32_t c) {
        if (high_surrogate_ != 0) {  // a high surrogate with no low one after it
            high_surrogate_ = 0;
            put(kReplacementCharacter);
        }
        put(c);
    }

    void put(char32_t c) {
        std::string encoded;  // at most four bytes: held inside the string object, no allocation
        append_utf8(encoded, c);
        append_wiping(out_, encoded);
        secure_wipe(encoded.data(), encoded.size());
    }

    void flush_pending() {
        if (double_byte_lead_ && !group_.skip) put(kReplacementCharacter);
        double_byte_lead_ = false;
        if (high_surrogate_ != 0) put(kReplacementCharacter);
        high_surrogate_ = 0;
    }

    // Lines split at line feeds (a carriage return before one belongs to the ending; a final
    // ending adds no empty line), each loses its trailing white space, joined with line feeds.
    std::string finish() {
        std::string result;
        result.reserve(out_.size());
        std::string_view rest = out_;
        bool first = true;
        while (!rest.empty()) {
            const std::size_t lf = rest.find('\n');
            std::string_view line = rest.substr(0, lf);
            rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
            if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
            std::size_t end = line.size();
            while (end > 0 && is_unicode_white_space(decode_utf8_before(line, end))) {
                std::size_t start = end - 1;
                while (start > 0 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
                end = start;
            }
            if (!first) result.push_back('\n');
            result.append(line.substr(0, end));
            first = false;
        }
        secure_wipe(out_.data(), out_.size());
        return result;
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    std::string out_;
    Group group_;
    std::vector<Group> groups_;
    int ansi_code_page_ = 1252;
    int default_font_ = -1;
    int defining_font_ = -1;
    std::unordered_map<int, int> font_code_pages_;
    int fallback_left_ = 0;
    char32_t high_surrogate_ = 0;
    bool double_byte_lead_ = false;
};

}  // namespace

std::string rtf_to_plain_text(std::string_view rtf) { return RtfReader(rtf).run(); }

}  // namespace qv
