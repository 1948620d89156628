#pragma once
// Shared set-up of the main-window suites: a private home and settings folder, the
// fake desktop, and a main window with its real worker thread.

#include "velmar/recording/settings.h"
#include "velmar/ui/app.h"
#include "velmar/ui/main_window.h"
#include "velmar/ui/settings_dialog.h"

#include "support/fake_platform.h"
#include "support/modal_answers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "support/widget_tests.h"

#include <memory>

namespace velmar::test {

// HOME and APPDATA inside a temporary folder, the fake desktop installed.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        old_home_ = qgetenv("HOME");
        old_appdata_ = qgetenv("APPDATA");
        qputenv("HOME", home_.path().toUtf8());
        qputenv("APPDATA", home_.filePath("appdata").toUtf8());
        desk = FakeDesktop::install();
    }
    void TearDown() override {
        window.reset();
        qputenv("HOME", old_home_);
        qputenv("APPDATA", old_appdata_);
    }

    QString home(const QString& name = {}) const { return name.isEmpty() ? home_.path() : home_.filePath(name); }
    static QByteArray settings_file() {
        QFile f(config_path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    static void write_settings(const Settings& s) { ASSERT_TRUE(s.save()); }

    MainWindow& open_window() {
        window = std::make_unique<MainWindow>();
        return *window;
    }

    std::shared_ptr<FakeDesktop> desk;
    std::unique_ptr<MainWindow> window;

private:
    QTemporaryDir home_;
    QByteArray old_home_;
    QByteArray old_appdata_;
};

inline int run_app_tests(int argc, char** argv) {
    register_worker_types();
    return run_widget_tests(argc, argv);
}

}  // namespace velmar::test
