// Internal to the socket object: the system's side of a connection's end (a duplicate
// descriptor, the lingering close). Defined in CSocketObjectPlatform.cpp.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QtGlobal>

#include <functional>

namespace SocketPlatform {
// A second descriptor for the same connection (close-on-exec); -1 where there is none.
int duplicate(qintptr descriptor);
void closeDescriptor(int descriptor);
}  // namespace SocketPlatform

// Holds a duplicate of a TLS connection's descriptor once Qt has closed its own: only
// then is our end of the stream sent (half close), and what the peer still sends is
// read and dropped until it closes. A late arrival on a fully closed socket (a TLS 1.3
// session ticket) would answer with a reset, and the peer would lose the data it had
// not read yet: the end of an upload.
//
// With a report, it also tells how the peer's end came: its end of stream after ours is
// clean; a reset, an error, or nothing within the time limit is not.
class LingeringClose : public QObject
{
public:
    using Report = std::function<void(bool clean)>;
    explicit LingeringClose(int descriptor, Report report = {});
    ~LingeringClose() override;
    LingeringClose(const LingeringClose &) = delete;
    LingeringClose &operator=(const LingeringClose &) = delete;

    void start();
    // The connection broke before our end went out: no end of stream can be clean now.
    void fail();

private:
    static constexpr int LingerMs = 10000;
    static constexpr int ReportedLingerMs = 60000;

    void drain();
    void finish();

    int m_fd;
    QSocketNotifier m_notifier;
    QTimer m_deadline;
    Report m_report;
    bool m_started = false;
    bool m_clean = false;
};
