// A qt.conf beside the executable is not read: the one built into Velmar.exe wins.
// Qt would otherwise take its paths (and the Windows platform's arguments) from any
// qt.conf planted in the folder a copy of Velmar runs from.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>

#include <gtest/gtest.h>

namespace {

QString planted_path() { return QDir(QCoreApplication::applicationDirPath()).filePath("qt.conf"); }

TEST(QtConf, OneBesideTheExecutableIsNotRead) {
    const QString planted = QDir(QCoreApplication::applicationDirPath()).filePath("planted");
    EXPECT_FALSE(QLibraryInfo::path(QLibraryInfo::PrefixPath).startsWith(planted));
    EXPECT_FALSE(QLibraryInfo::path(QLibraryInfo::PluginsPath).startsWith(planted));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Planted before Qt first reads its configuration, which it keeps for the process.
    QFile conf(planted_path());
    if (!conf.open(QIODevice::WriteOnly) || conf.write("[Paths]\nPrefix=planted\nPlugins=planted/plugins\n") < 0) {
        return 2;
    }
    conf.close();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    QFile::remove(planted_path());
    return result;
}
