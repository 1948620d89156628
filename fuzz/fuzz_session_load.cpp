// The session loader against any bytes as "session.json": it loads or refuses, and a
// session it loads is written again and loads back the same.
#include "fuzz_support.h"

#include "velmar/recording/session.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmar;
    const QString folder = fuzz::work_dir().filePath("session");
    fuzz::put(folder, QStringLiteral("session.json"), data, size);
    Session session;
    try {
        session = Session::load(folder);
    } catch (const SessionError&) {
        return 0;
    }
    session.save();
    const Session again = Session::load(folder);
    if (again.steps != session.steps || again.started_at != session.started_at ||
        again.finished_at != session.finished_at) {
        std::abort();
    }
    return 0;
}
