#pragma once
// The process-wide tick count of the FTP component's one-second timers.

#include <QtGlobal>

namespace MFtpSupport {

// Ticks since the last start, stop or reset of any CTimeout; shared by all of them.
extern qint16 TimeoutTickCount;

// Callback of every CTimeout's one-second timer: adds one tick.
void TimeoutTimerProc();

}  // namespace MFtpSupport
