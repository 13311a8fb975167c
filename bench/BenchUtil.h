// What the benchmark programs of the windows share.
#pragma once

#include <cstdlib>

#include <QApplication>
#include <benchmark/benchmark.h>

// The main() of a benchmark program that needs a QApplication: runs the
// registered benchmarks with the offscreen platform unless QT_QPA_PLATFORM
// names another.
inline int RunBenchmarksInQApplication(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
