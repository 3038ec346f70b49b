#include <clocale>

#include <gtest/gtest.h>

// The tests without a window run in the locale of their environment, as the
// program does (src/app/main.cpp): under LC_ALL=de_DE.UTF-8 a number that
// takes its decimal sign from the C library comes out with a comma here too.
int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
