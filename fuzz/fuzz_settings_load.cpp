// The settings loader against any bytes as "settings.json": it never fails, and what it
// gives is always a repaired record that writes and reads back the same.
#include "fuzz_support.h"

#include "velmar/recording/settings.h"

#include <QFileInfo>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmar;
    static const bool appdata = qputenv("APPDATA", fuzz::work_dir().path().toUtf8());
    (void)appdata;
    fuzz::put(QFileInfo(config_path()).absolutePath(), QStringLiteral("settings.json"), data, size);
    const Settings loaded = Settings::load();
    Settings repaired = loaded;
    repaired.repair();
    if (!(repaired == loaded)) std::abort();
    if (!loaded.save() || !(Settings::load() == loaded)) std::abort();
    return 0;
}
