#include "MFtpSupport.h"

#include <limits>

namespace MFtpSupport {

qint16 TimeoutTickCount = 0;

void TimeoutTimerProc()
{
    // Held at the largest value rather than wrapping round to negative counts.
    if (TimeoutTickCount < std::numeric_limits<qint16>::max())
        ++TimeoutTickCount;
}

}  // namespace MFtpSupport
