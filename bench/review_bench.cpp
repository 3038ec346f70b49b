// The review's cost of a frame: the view painted from a summary of 10^8
// samples, offscreen at 1920 x 1080, at zooms from the whole run down to a
// few samples, and the same through its Picture (twice the scale).
#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "chart/run_summary.h"
#include "median.h"
#include "widgets/review_view.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    using namespace zarvel;
    using namespace std::chrono_literals;

    const long long count = argc > 1 ? std::atoll(argv[1]) : 100'000'000LL;
    std::mt19937 random(1);
    std::exponential_distribution<float> times(3000.0f);
    RunSummary summary;
    const auto start = std::chrono::system_clock::time_point(std::chrono::hours(490'000));
    auto when = start;
    for (long long i = 1; i <= count; ++i) {
        JudgedSample judged;
        judged.sample.seconds = times(random);
        judged.sample.stamp.when = when;
        judged.sample.stamp.run = 1;
        judged.sample.stamp.number = i;
        judged.reference = 0.0003;
        if (i % 1'000'003 == 0) judged.sample.seconds = 0.05f;
        summary.Add(judged);
        when += std::chrono::microseconds(17);
    }
    std::printf("review: %lld samples, %.1f MiB in the summary\n", count,
                static_cast<double>(summary.MemoryBytes()) / (1024.0 * 1024.0));

    ReviewView view;
    view.resize(1920, 1080);
    view.SetSummary(&summary);
    view.show();
    QCoreApplication::processEvents();
    std::printf("%14s %12s %12s %14s\n", "span", "median ms", "max ms", "picture ms");
    const auto whole = *summary.Last() - *summary.First();
    for (auto span :
         {whole, whole / 10, whole / 1000, whole / 100000, decltype(whole)(std::chrono::milliseconds(1))}) {
        const auto from = *summary.First() + (whole - span) / 2;
        view.ShowSpan(from, from + span);
        std::vector<double> frames;
        for (int i = 0; i < 20; ++i) frames.push_back(Milliseconds([&] { view.repaint(); }));
        const double picture = Milliseconds([&] { (void)view.Picture(); });
        std::printf("%12.3f s %12.3f %12.3f %14.3f\n", std::chrono::duration<double>(span).count(),
                    Median(frames), *std::max_element(frames.begin(), frames.end()), picture);
    }
    return 0;
}
