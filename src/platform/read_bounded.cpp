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
    while (got < content.size()) {
        const std::size_t n = read_some(content.data() + got, content.size() - got);
        if (n == 0) break;
        got += n;
    }
    // The file may have grown since it was measured: what was added is asked for through
    // a small buffer, so that the common case (nothing more) never grows the string,
    // which would reserve up to twice the file's size. Never past the limit.
    if (whole && got == content.size()) {
        char more[4096];
        for (;;) {
            const std::size_t n = read_some(more, sizeof more);
            if (n == 0) break;
            if (got + n > limit) throw Error(too_large(limit));
            content.append(more, n);
            got += n;
        }
    }
    content.resize(std::min(got, head));
    if (content.size() > limit) throw Error(too_large(limit));
    return content;
}

}  // namespace velmar::platform::files::detail
