#include "platform/read_bounded.h"

#include "platform/platform.h"

#include <algorithm>

namespace velmar::platform::files::detail {

std::string too_large(std::size_t limit) { return "it is larger than " + std::to_string(limit) + " bytes"; }

std::string read_bounded(unsigned long long size, std::size_t limit, std::size_t head,
                         const std::function<std::size_t(char* into, std::size_t room)>& read_some) {
    if (size > limit) throw Error(too_large(limit));
    std::string content;
    const bool whole = head >= size;
    content.resize(whole ? static_cast<std::size_t>(size) : head);
    std::size_t got = 0;
    // The file may grow while it is read: never past the limit.
    for (;;) {
        if (got == content.size()) {
            if (!whole) break;
            if (content.size() > limit) throw Error(too_large(limit));
            content.resize(content.size() + 4096);
        }
        const std::size_t n = read_some(content.data() + got, content.size() - got);
        if (n == 0) break;
        got += n;
    }
    content.resize(std::min(got, head));
    if (content.size() > limit) throw Error(too_large(limit));
    return content;
}

}  // namespace velmar::platform::files::detail
