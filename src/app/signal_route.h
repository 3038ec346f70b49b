#pragma once

#include <QObject>

class QSocketNotifier;

namespace zarvel {

// Brings SIGTERM, SIGINT and SIGHUP (a logout, Ctrl+C in a terminal, a closed
// terminal) to the event loop: the handler only writes the signal's number to
// a pipe, whose reading end a socket notifier watches. The window then closes
// as from its close box, and the program ends with the signal's usual status.
class SignalRoute : public QObject {
    Q_OBJECT

public:
    explicit SignalRoute(QObject* parent = nullptr);
    ~SignalRoute() override;

    // The first signal that arrived, 0 while none has.
    int Received() const { return received_; }
    // The last signal that arrived, and how many have arrived.
    int Last() const { return last_; }
    long long Count() const { return count_; }

    // Ends the process as the signal would have: its default action, raised.
    [[noreturn]] static void EndAsSignal(int signal);

signals:
    void Arrived(int signal);

private:
    void Drain();

    QSocketNotifier* notifier_ = nullptr;
    int received_ = 0;
    int last_ = 0;
    long long count_ = 0;
};

}  // namespace zarvel
