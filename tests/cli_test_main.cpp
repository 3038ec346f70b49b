#include <QCoreApplication>

#include <gtest/gtest.h>

// QCommandLineParser wants an application; the command line needs no window.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
