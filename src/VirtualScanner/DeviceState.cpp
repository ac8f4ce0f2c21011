#include "VirtualScanner/DeviceState.h"

#include "Bytes/BigEndian.h"

#include <cstring>

namespace {

constexpr uint16_t kLed = 1023;
constexpr uint8_t kGain = 15;
constexpr uint8_t kOffset = 3;
constexpr uint8_t kYg = 128;

} // namespace

DeviceState DeviceState::Factory()
{
    DeviceState s;

    // Counters of the factory run-in and the serial number.
    uint8_t* page = s.parameterPage.data();
    BigEndian::PutLong(page + 4, 1523);  // total count
    BigEndian::PutLong(page + 32, 2);    // P01 jams
    BigEndian::PutLong(page + 68, 1523); // replacement counters
    BigEndian::PutLong(page + 76, 1523);
    BigEndian::PutLong(page + 84, 1523);
    std::memcpy(page + 108, "DM000001", 8);

    // Saved adjustment: every mode at the calibration defaults.
    uint8_t* adj = s.adjustmentData.data();
    for (int i = 0; i < 6; ++i) {
        BigEndian::PutWord(adj + 2 * i, kLed); // Gray front and back R, G, B
    }
    adj[12] = adj[14] = kGain;
    adj[16] = adj[18] = kOffset;
    for (int i = 0; i < 6; ++i) {
        BigEndian::PutWord(adj + 20 + 2 * i, kLed); // drop-out LEDs
    }
    adj[32] = adj[36] = adj[40] = kGain;
    adj[44] = adj[48] = adj[52] = kOffset;
    for (int i = 0; i < 3; ++i) {
        BigEndian::PutWord(adj + 56 + 2 * i, kLed);  // red emphasis
        BigEndian::PutWord(adj + 116 + 2 * i, kLed); // emboss
    }
    adj[68] = adj[128] = kGain;
    adj[72] = adj[132] = kOffset;
    adj[144] = adj[146] = adj[160] = kYg;

    // Current front-end values.
    uint8_t* ana = s.anapro.data();
    ana[0] = ana[1] = ana[16] = kGain;
    ana[2] = ana[3] = ana[18] = kOffset;
    for (int i = 0; i < 6; ++i) {
        BigEndian::PutWord(ana + 4 + 2 * i, kLed);
        BigEndian::PutWord(ana + 20 + 2 * i, kLed);
    }

    // Double-feed detection: DA start, coefficient, thickness, target.
    BigEndian::PutWord(s.dfdData.data() + 0, 0x0080);
    BigEndian::PutWord(s.dfdData.data() + 2, 100);
    BigEndian::PutWord(s.dfdData.data() + 4, 50);
    BigEndian::PutWord(s.dfdData.data() + 6, 96);
    s.dfdRegister = 0x80;

    // SR_SLICE, SR_TARGET, SR_RANGE, SR_POWER_ON, DFD_SR_SLICE, DFD_SR_PAPER_DETECT,
    // DFD_CHATA, DFD_PAPER, DFD_UPPER_LIMIT, DFD_DETECT_SLICE
    s.namedParameters = {0x0080, 0x00C8, 0x0010, 0x0001, 0x0060, 0x0040, 0x0005, 0x0030, 0x00F0, 0x0050};
    return s;
}
