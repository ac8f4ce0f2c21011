// The paper-path adjustments on the virtual scanner: the registration against the page
// geometry the device makes.
#include "Calibration/VirtualCalibrationFixture.h"

namespace {

class PaperAdjustment : public VirtualCalibration {};

TEST_F(PaperAdjustment, RegistrationFindsThePairThatPutsTheEdgesInPlace)
{
    Start();
    scanner->RegistAdjustment();
    // The device darkens (24 - on) and (off - 18) lines at 600 dpi before and after the
    // sheet: with the measuring pair (66, -66) at 200 dpi that is 30 and 16 lines.
    const RegistrationRecord& r = scanner->CalibrationData().m_registration;
    EXPECT_EQ(r.topDark, 30);
    EXPECT_EQ(r.bottomDark, 16);
    EXPECT_EQ(r.off, 18);
    EXPECT_EQ(r.on, 24);
    EXPECT_EQ(scanner->ReadRegistData(0), (std::pair<int16_t, int16_t>(18, 24)));
    // Once in place, a second adjustment keeps it.
    scanner->RegistAdjustment();
    EXPECT_EQ(scanner->ReadRegistData(0), (std::pair<int16_t, int16_t>(18, 24)));
    EXPECT_EQ(StatusTexts(), (std::vector<std::string>{"Regist Adjustment", "Saving Regist Data...",
                                                       "Regist Adjustment", "Saving Regist Data..."}));
}

} // namespace
