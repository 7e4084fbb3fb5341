#pragma once
// How long an attempt has heard nothing from the server: a connection that does not answer,
// a login or a transfer that stalls. Each second of quiet past UploadTexts::SilenceShownAfterSeconds
// is said by `silent`, so the window can show the wait growing instead of a line that never
// changes until the time-out.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

class Uploader;

class UploadSilence : public QObject
{
    Q_OBJECT

public:
    explicit UploadSilence(Uploader *uploader);

signals:
    void silent(int seconds);

private:
    void heard();
    void tick();

    QTimer m_tick;
    QElapsedTimer m_since;
    int m_lastSaid = 0;
};
