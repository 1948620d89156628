#pragma once

namespace velmar {

// The version the program shows: window and message-box titles, the about box, the report cover.
inline constexpr const char* version = "0.19.1";

}  // namespace velmar
