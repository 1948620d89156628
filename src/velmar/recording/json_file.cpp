#include "velmar/recording/json_file.h"

#include "velmar/common/text.h"

#include <cfloat>
#include <string_view>

namespace velmar {

namespace {

using Json = nlohmann::ordered_json;

std::string strip_json_prefix(const std::string& what) {
    // nlohmann's messages begin with "[json.exception.parse_error.101] ".
    const auto cut = what.find("] ");
    return (what.rfind("[json.exception", 0) == 0 && cut != std::string::npos) ? what.substr(cut + 2) : what;
}

// nlohmann's code for a number that does not fit a double.
constexpr int NUMBER_OVERFLOW = 406;

bool overflows(std::string_view token) {
    // Only an exponent or more than 308 digits can leave the range of a double.
    if (token.find_first_of("eE") == std::string_view::npos && token.size() <= 308) return false;
    try {
        const Json value = Json::parse(token);
    } catch (const Json::out_of_range& e) {
        return e.id == NUMBER_OVERFLOW;
    } catch (const Json::exception&) {}
    return false;
}

// The text with every number beyond the range of a double written as the largest
// double of its sign. Numbers are found outside strings only.
std::string with_largest_numbers(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\' && i + 1 < text.size()) {
                out.append(text.substr(i, 2));
                i += 2;
                continue;
            }
            in_string = c != '"';
        } else if (c == '"') {
            in_string = true;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const std::size_t end = text.find_first_not_of("0123456789+-.eE", i);
            const std::string_view token = text.substr(i, end == std::string_view::npos ? text.npos : end - i);
            if (overflows(token)) {
                out += c == '-' ? "-1.7976931348623157e308" : "1.7976931348623157e308";
            } else {
                out.append(token);
            }
            i += token.size();
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace

Json read_json_file(const std::string& path, std::size_t limit, int depth, platform::files::Links links,
                    HugeNumbers huge, std::size_t items) {
    std::string content;
    try {
        content = platform::files::read_file(path, limit, links);
    } catch (const platform::Error& e) {
        throw JsonFileError(JsonFault::unreadable, e.what());
    }
    const std::string_view view(content);
    if (text::starts_with_bom(view))
        throw JsonFileError(JsonFault::byte_order_mark, "it begins with a byte-order mark");
    if (!text::is_valid_utf8(view)) throw JsonFileError(JsonFault::not_utf8, "it is not valid UTF-8 text");
    // The JSON reader takes a zero byte for the end of the text and would ignore what
    // follows; JSON text never holds one.
    if (view.find('\0') != std::string_view::npos) throw JsonFileError(JsonFault::zero_byte, "it holds a zero byte");
    // The reader descends recursively: a deeply nested file would exhaust the stack.
    const text::JsonShape shape = text::json_shape(view, depth, items);
    if (shape.depth > depth) {
        throw JsonFileError(JsonFault::too_deep, "it nests deeper than " + std::to_string(depth) + " levels");
    }
    if (shape.items > items) {
        throw JsonFileError(JsonFault::too_many, "it holds more than " + std::to_string(items) + " values");
    }
    try {
        return Json::parse(view.begin(), view.end());
    } catch (const Json::out_of_range& e) {
        if (huge != HugeNumbers::largest || e.id != NUMBER_OVERFLOW) {
            throw JsonFileError(JsonFault::not_json, strip_json_prefix(e.what()));
        }
    } catch (const Json::exception& e) {
        throw JsonFileError(JsonFault::not_json, strip_json_prefix(e.what()));
    }
    // Read again with the numbers that overflowed brought into range; the file is still
    // rejected for anything else.
    const std::string tamed = with_largest_numbers(view);
    try {
        return Json::parse(tamed.begin(), tamed.end());
    } catch (const Json::exception& e) {
        throw JsonFileError(JsonFault::not_json, strip_json_prefix(e.what()));
    }
}

}  // namespace velmar
