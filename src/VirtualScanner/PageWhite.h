#pragma once

#include "VirtualScanner/PageGenerator.h"

// A plain white sheet, a little darker towards the right edge, each colour and the back
// a few counts apart.
class WhitePage : public PageGenerator {
public:
    uint16_t Level(int side, int component, int components, uint32_t x, uint32_t y) const override;
    uint64_t RowKey(uint32_t) const override { return 0; } // the same down the sheet
};
