#pragma once

#include <QObject>

class QSocketNotifier;

// SIGINT and SIGTERM, turned into a Qt signal on the thread that made this
// object: the first one is delivered through the event loop, so that the
// session can end properly; a second one ends the process at once, with the
// exit status of that signal. While it lives it owns the handling of both
// signals. Once it has gone the process is on its way out: from then on
// either signal ends it at once with that exit status, as a second one
// does, never by the signal itself. A signal that was ignored when it was
// made stays ignored. One at a time.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

signals:
    void received(int signal);

private:
    void handleWakeUp();

    QSocketNotifier* notifier = nullptr;
};
