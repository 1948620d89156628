#pragma once
// The entry of every suite that builds widgets: the build's test platform by default
// (offscreen; Qt's Windows platform in the Windows build, which has no other), also
// when the test list is read outside ctest's environment; one QApplication.

#include <QApplication>
#include <QtGlobal>

#include <gtest/gtest.h>

namespace velmar::test {

inline int run_widget_tests(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", VELMAR_TEST_QPA_PLATFORM);
    // Qt's own file dialogs, which the tests drive, also where the platform has native ones.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace velmar::test
