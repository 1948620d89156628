#pragma once
// A JSON file from outside (a session file someone sent, a settings file edited by
// hand), read strictly and without trusting it: one reader for every such file.

#include "platform/files.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

namespace velmar {

// Why a JSON file could not be read.
enum class JsonFault {
    unreadable,       // the file could not be read (what() is the system's reason)
    byte_order_mark,  // it begins with a UTF-8 byte-order mark
    not_utf8,         // it is not valid UTF-8
    zero_byte,        // it holds a zero byte
    too_deep,         // it nests deeper than allowed
    too_many,         // it holds more values than allowed
    not_json,         // it is not exactly one JSON value (what() is the reader's reason)
};

class JsonFileError : public std::runtime_error {
public:
    JsonFileError(JsonFault fault, const std::string& reason) : std::runtime_error(reason), fault_(fault) {}
    JsonFault fault() const { return fault_; }

private:
    JsonFault fault_;
};

// What a number beyond the range of a double does to the file.
enum class HugeNumbers {
    fail,     // the file is not JSON that can be read
    largest,  // it reads as the largest double of its sign (JSON has no infinity)
};

// The one JSON value of the regular file at `path`: never more than `limit` bytes,
// never nested deeper than `depth`, at most `items` values and members (counted before
// it is parsed: a parsed value costs up to about 130 bytes, so small values packed
// densely cost many times the file's size), without a byte-order mark, valid UTF-8
// without a zero byte, and nothing but white space after the value. `links` as in
// read_file. Throws JsonFileError.
nlohmann::ordered_json read_json_file(const std::string& path, std::size_t limit, int depth,
                                      platform::files::Links links, HugeNumbers huge = HugeNumbers::fail,
                                      std::size_t items = std::numeric_limits<std::size_t>::max());

}  // namespace velmar
