#include "app/signal_route.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace zarvel {
namespace {

int writeEnd = -1;
constexpr int kRouted[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void OnSignal(int signal) {
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // write is async-signal-safe; a full pipe already holds a signal to act on.
    [[maybe_unused]] ssize_t ignored = ::write(writeEnd, &number, 1);
    errno = savedErrno;
}

}  // namespace

SignalRoute::SignalRoute(QObject* parent) : QObject(parent) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;  // the signals keep their defaults
    writeEnd = ends[1];
    notifier_ = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalRoute::Drain);

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kRouted) ::sigaction(signal, &action, nullptr);
}

SignalRoute::~SignalRoute() {
    if (!notifier_) return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : kRouted) ::sigaction(signal, &action, nullptr);
    ::close(static_cast<int>(notifier_->socket()));
    ::close(writeEnd);
    writeEnd = -1;
}

void SignalRoute::Drain() {
    unsigned char numbers[16];
    ssize_t count;
    while ((count = ::read(static_cast<int>(notifier_->socket()), numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            if (received_ == 0) received_ = numbers[i];
            last_ = numbers[i];
            ++count_;
            emit Arrived(numbers[i]);
        }
    }
}

void SignalRoute::EndAsSignal(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);
}

}  // namespace zarvel
