#include "app/signal_route.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>

namespace zarvel {
namespace {

TEST(SignalRoute, BringsEachEndingSignalToTheEventLoop) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SignalRoute route;
        QSignalSpy arrived(&route, &SignalRoute::Arrived);
        ASSERT_EQ(::raise(signal), 0);   // handled: we are still here
        EXPECT_EQ(route.Received(), 0);  // nothing happens inside the handler
        ASSERT_TRUE(arrived.wait(2000)) << signal;
        EXPECT_EQ(arrived.front().front().toInt(), signal);
        EXPECT_EQ(route.Received(), signal);

        // A second signal before the window has closed is still the first one's end.
        ASSERT_EQ(::raise(SIGHUP), 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(route.Received(), signal);
    }
}

TEST(SignalRoute, GivesTheSignalsBackTheirDefaultsWhenItGoes) {
    { SignalRoute route; }
    struct sigaction action {};
    ASSERT_EQ(::sigaction(SIGTERM, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
}

TEST(SignalRoute, EndsTheProcessAsTheSignalWould) {
    EXPECT_EXIT(SignalRoute::EndAsSignal(SIGTERM), ::testing::KilledBySignal(SIGTERM), "");
}

}  // namespace
}  // namespace zarvel
