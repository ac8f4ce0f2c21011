#include "VirtualScanner/CommandRequest.h"

#include "Bytes/BigEndian.h"

std::array<uint8_t, 18> SenseData(uint8_t key, uint8_t asc, uint8_t ascq)
{
    std::array<uint8_t, 18> sense{};
    sense[0] = 0x70;
    sense[2] = key;
    sense[7] = 10;
    sense[12] = asc;
    sense[13] = ascq;
    return sense;
}

void CommandRequest::Expect(DataDirection dir, size_t length) const
{
    if (length == 0) {
        if ((direction == DataDirection::None || direction == dir) && outLength == 0 &&
            (direction != DataDirection::In || inLength == 0)) {
            return;
        }
        InvalidCdb();
    }
    if (direction != dir) {
        InvalidCdb();
    }
    if (dir == DataDirection::In && inLength != length) {
        InvalidCdb();
    }
    if (dir == DataDirection::Out && outLength != length) {
        InvalidCdb();
    }
}

uint32_t CommandRequest::Triple(int at) const
{
    return BigEndian::Triple(cdb + at);
}

uint32_t CommandRequest::Address() const
{
    return BigEndian::Long(cdb + 2);
}
