// Time-stamp strings of the internal cipher set (the build time of enciphered URL parameters).
#pragma once

#include "foundation/nvBase.h"

namespace nv::internal {

struct TnvDateTime {
    TnvDateTime() = delete;
    // The current local time as days since 1899-12-30 with the time of day as fraction.
    static double NowLocal();
    // "DDDDDDDDhTTTTTTTTh" (day number from 0001-01-01 and milliseconds, 8 upper-case hex
    // digits each) or, with CompMode, "#day#ms" in decimal.
    static AnsiString DateTimeToTimeStampStr(double MyDateTime, bool CompMode);
    // Reads either form back; any other text reads as day 0 (1899-12-30). EConvertError
    // "'d.t' ist kein gültiger Zeitstempel" for a stamp outside the valid range.
    static double TimeStampStrToDateTime(const AnsiString &StampStr);
};

} // namespace nv::internal
