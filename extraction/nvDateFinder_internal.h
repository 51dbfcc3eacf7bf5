// The month table of the date finder's month step, for its tests.
#pragma once

#include "foundation/nvTypes.h"

#include <vector>

namespace nv::date_finder {

struct MonthName {
    String Name;
    int Month;     // 1 to 12
    String Number; // two digits
};

// The month names in the order the month step tries them.
const std::vector<MonthName> &month_names();
// The names that stand for other months than Month (1 to 12) only: an approximate hit on one
// of them does not count for Month.
const TWideStringArray &other_months_only(int Month);

} // namespace nv::date_finder
