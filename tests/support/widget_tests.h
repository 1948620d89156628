#pragma once
// The entry of every suite that builds widgets: offscreen by default (also when the
// test list is read at build time, outside ctest's environment), one QApplication.

#include <QApplication>
#include <QtGlobal>

#include <gtest/gtest.h>

namespace velmar::test {

inline int run_widget_tests(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace velmar::test
