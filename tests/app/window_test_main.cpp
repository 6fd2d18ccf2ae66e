#include <QApplication>

#include <gtest/gtest.h>

// The platform a test program runs on unless QT_QPA_PLATFORM names one (Wine hands no variable
// whose name begins with QT_ on to a Windows program).
#ifndef TESSALY_TEST_PLATFORM
#define TESSALY_TEST_PLATFORM "offscreen"
#endif

int main(int argc, char** argv) {
    // Listing the tests at build time happens without a display as well.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", TESSALY_TEST_PLATFORM);
    }
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
