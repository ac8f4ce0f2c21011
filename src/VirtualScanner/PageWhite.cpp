/*
 * Computes a sheet level, for side and component 0 from 3500 down to 3050.
 */
#include "VirtualScanner/PageWhite.h"

#include <algorithm>

uint16_t WhitePage::Level(int side, int component, int, uint32_t x, uint32_t) const
{
    const int level =
        3500 - int(450ull * std::min(x, kSheetWidth) / kSheetWidth) - 60 * component - 40 * side;
    return uint16_t(level);
}
