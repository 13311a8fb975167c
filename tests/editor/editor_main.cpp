// The window tests run under the offscreen platform with one application
// object, and with TEMP pointing at a folder of their own, so that no test
// touches the snapshot folder of a real user.
#include <cstdlib>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "Application.h"

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    TApplication app(argc, argv);
    QTemporaryDir temp;
    if (!temp.isValid()) return 1;
    setenv("TEMP", temp.path().toLocal8Bit().constData(), 1);
    return RUN_ALL_TESTS();
}
