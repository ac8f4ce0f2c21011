/*
 * Builds JSON objects from the same records that feed the HTML certificate. CalibrationJson
 * describes a sensor calibration through the small helpers above it, and SequenceJson starts from
 * that object when the sensor part was asked for, then adds the stages and the paper-path results.
 * AdjustmentValuesJson stands apart and formats a bare set of gains, offsets and LEDs. A key that
 * depends on a stage is left out when the stage did not run, so readers have to test for it. No
 * state is kept, and the records are not changed.
 */
#include "Calibration/CalibrationJson.h"

#include "Calibration/AdjustmentRun.h"
#include "Calibration/AdjustmentSequence.h"

#include <cstdio>
#include <ctime>

namespace {

// Used for the connect check and the modes alike, so both lists have one shape. The library turns
// a braced list into an object when all its elements are pairs that begin with a string.
nlohmann::json CheckJson(const CalibrationCheck& c)
{
    return {{"name", c.name}, {"passed", c.passed}, {"min", c.min}, {"max", c.max}};
}

// Leaves out YG, which the block in AdjustmentValuesJson includes.
nlohmann::json LedsJson(const LedBlock& b)
{
    return {{"red", b.Red},
            {"green", b.Green},
            {"blue", b.Blue},
            {"opposite_red", b.OppositeRed},
            {"opposite_green", b.OppositeGreen},
            {"opposite_blue", b.OppositeBlue}};
}

// Taking the array by reference fixes its length at two, so a plain pointer or another length does
// not compile.
nlohmann::json LevelsJson(const LevelSummary (&side)[2])
{
    // The type is named in the return because a lambda cannot deduce its return type from a bare
    // braced list.
    auto one = [](const LevelSummary& s) {
        return nlohmann::json{{"min", s.min}, {"max", s.max}, {"mean", s.mean}};
    };
    return {{"front", one(side[0])}, {"back", one(side[1])}};
}

nlohmann::json ModeJson(const ModeResult& m)
{
    // The verdict comes from the error text, so "error" is present exactly when "passed" is false.
    nlohmann::json j = {{"mode", m.Name()},
                        {"samples_per_pixel", m.samplesPerPixel},
                        {"bits_per_sample", m.bitsPerSample},
                        {"resolution", m.resolution},
                        {"passed", m.error.empty()},
                        {"seconds", m.seconds}};
    if (m.ledsDone)
        j["leds"] = {{"front", LedsJson(m.leds.Front)}, {"back", LedsJson(m.leds.Back)}};
    if (m.anaproDone) {
        j["gain"] = {{"front", m.gain.Channel(1)}, {"back", m.gain.Channel(2)}};
        j["offset"] = {{"front", m.offset.Channel(1)}, {"back", m.offset.Channel(2)}};
    }
    // Stricter than the certificate, which shows a reference line as soon as it is captured: a
    // mode that ended before its coefficients has no levels here.
    if (m.levelsDone) {
        j["black"] = LevelsJson(m.black);
        j["white"] = LevelsJson(m.white);
    }
    // Starting from an explicit array makes an empty list print as [] and not as null.
    nlohmann::json checks = nlohmann::json::array();
    for (const CalibrationCheck& c : m.checks)
        checks.push_back(CheckJson(c));
    j["checks"] = checks;
    if (!m.error.empty())
        j["error"] = m.error;
    return j;
}

// Whole seconds in UTC, as the literal Z promises; the clock's epoch gives "1970-01-01T00:00:00Z".
// gmtime_r writes to the caller's buffer, so no static storage is shared between threads.
std::string UtcDate(std::chrono::system_clock::time_point when)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return date;
}

} // namespace

nlohmann::json AdjustmentValuesJson(const AnaproTriple& gain, const AnaproTriple& offset, const LedPair& leds)
{
    // The three values carry no keys, so their place in the array is their only label and the
    // order must stay.
    const auto triple = [](const AnaproTriple& t) {
        return nlohmann::json::array({t.FrontAndFBRed, t.BackAndFBBlueGrayEven, t.FBGreenGrayOdd});
    };
    const auto block = [](const LedBlock& b) {
        return nlohmann::json{{"red", b.Red},
                              {"green", b.Green},
                              {"blue", b.Blue},
                              {"opposite_red", b.OppositeRed},
                              {"opposite_green", b.OppositeGreen},
                              {"opposite_blue", b.OppositeBlue},
                              {"yg", b.YG}};
    };
    return nlohmann::json{{"gain", triple(gain)},
                          {"offset", triple(offset)},
                          {"front", block(leds.Front)},
                          {"back", block(leds.Back)}};
}

nlohmann::json CalibrationJson(const CalibrationRecord& r, const std::string& stage)
{
    nlohmann::json o = nlohmann::json::object();
    o["stage"] = stage;
    // The texts go out as recorded, without the trimming that the certificate does for display.
    o["scanner"] = {
        {"identification", r.identification}, {"serial_number", r.serialNumber}, {"device", r.deviceName}};
    o["date"] = UtcDate(r.started);
    if (r.connectCheckRan) {
        nlohmann::json checks = nlohmann::json::array();
        for (const CalibrationCheck& c : r.connectChecks)
            checks.push_back(CheckJson(c));
        o["connect_check"] = {{"passed", r.ConnectChecksPassed()}, {"checks", checks}};
    }
    nlohmann::json modes = nlohmann::json::array();
    for (const ModeResult& m : r.modes)
        modes.push_back(ModeJson(m));
    o["modes"] = modes;
    if (r.writeBackRan)
        o["write_back"] = {{"done", r.writeBackDone}, {"address", "0x00080000"}, {"bytes", r.dataFileBytes}};
    if (r.reconnectRan)
        o["reconnect"] = {{"done", r.reconnectDone}};
    o["passed"] = r.Passed();
    o["seconds"] = r.seconds;
    return o;
}

nlohmann::json SequenceJson(const SequenceRecord& s, const CalibrationRecord& sensor,
                            const std::string& stage)
{
    nlohmann::json o = nlohmann::json::object();
    // With the sensor flag the object begins as a full calibration; otherwise the stage, scanner
    // and date are filled in from the sequence and there is no "modes" key.
    if (s.flags.sensor) {
        o = CalibrationJson(sensor, stage);
    } else {
        o["stage"] = stage;
        o["scanner"] = {{"identification", s.identification},
                        {"serial_number", s.serialNumber},
                        {"device", s.deviceName}};
        o["date"] = UtcDate(s.started);
    }
    nlohmann::json stages = nlohmann::json::array();
    for (const StageOutcome& st : s.stages) {
        nlohmann::json j = {{"name", st.name}, {"passed", st.passed}};
        if (!st.message.empty())
            j["message"] = st.message;
        stages.push_back(j);
    }
    o["stages"] = stages;
    const DfdRecord& d = s.dfd;
    if (d.ran) {
        nlohmann::json j = {{"medium", d.film ? "film" : "paper"}, {"passed", d.done},
                            {"light_target", d.lightTarget},       {"range", d.range},
                            {"coefficient", d.coefficient},        {"thickness", d.thickness},
                            {"search_passes", d.searchPasses},     {"readings", d.readings}};
        // The key is present either way, with null for a level that was not found. Both branches
        // are spelled as json because the conditional operator needs a common type.
        j["drive_level"] = d.driveLevel >= 0 ? nlohmann::json(d.driveLevel) : nlohmann::json(nullptr);
        // The two targets are given only with a drive level that was found.
        if (d.driveLevel >= 0) {
            j["initial_target"] = d.initialTarget;
            j["thickness_target"] = d.finalTarget;
        }
        if (d.newLightTarget >= 0)
            j["new_light_target"] = d.newLightTarget;
        if (!d.outcome.empty())
            j["message"] = d.outcome;
        o["double_feed"] = j;
    }
    const RegistrationRecord& g = s.registration;
    if (g.ran) {
        nlohmann::json j = {{"passed", g.done},
                            {"before", {{"off", g.offBefore}, {"on", g.onBefore}}},
                            {"reference", g.reference},
                            {"column", g.column},
                            {"page_lines", g.pageLines},
                            {"leading_dark_lines", g.topDark},
                            {"trailing_dark_lines", g.bottomDark},
                            {"restored", g.restored}};
        // The pair after the adjustment appears only on success; "before" is always there once the
        // adjustment ran.
        if (g.done)
            j["after"] = {{"off", g.off}, {"on", g.on}};
        o["registration"] = j;
    }
    // Replaces the verdict and duration that CalibrationJson may have set, so these keys speak for
    // the whole sequence: a passed sensor part does not hide a failed later stage.
    o["passed"] = s.Passed();
    o["seconds"] = s.seconds;
    return o;
}
