#pragma once

// A scanner object over a fake device whose calibration captures return lines that a
// test script makes, so that each algorithm can be driven into exactly the case under
// test. The script gives the values of one line in the unpacked layout of the capture
// (per component: front samples, then back; flatbed: one run); the fake packs them the
// way the scanner sends them.

#include "Base/SettingsStore.h"
#include "Calibration/CalibrationTestSupport.h"
#include "Calibration/Pack12.h"
#include "Support/ScannerFixture.h"

#include <array>
#include <functional>

struct CaptureRequest {
    uint8_t windowId = 0; // 254 lit, 255 dark
    std::array<uint8_t, 32> anapro{};
    CSetting setting;
    int index = 0; // captures before this one

    int Gain(int channel) const { return anapro[size_t(channel == 1 ? 0 : channel == 2 ? 16 : 1)]; }
    int Offset(int channel) const { return anapro[size_t(channel == 1 ? 2 : channel == 2 ? 18 : 3)]; }
    // side 0 front, 1 back; led 0..5 Red .. OppositeBlue
    int Led(int side, int led) const
    {
        const size_t at = size_t(side == 0 ? 4 : 20) + size_t(2 * led);
        return anapro[at] << 8 | anapro[at + 1];
    }
    size_t Width() const { return size_t(setting.m_width); }
    size_t Samples() const { return (setting.m_duplex ? 2u : 1u) * setting.m_samplesPerPixel * Width(); }
};

class ScriptedCaptures : public ScannerFixture {
protected:
    using LineScript = std::function<std::vector<uint16_t>(const CaptureRequest&)>;

    void SetUp() override
    {
        m_settings = PrepareScriptedScanner(*scanner, "scripted");
        sti().answerFor = [this](const FakeTransport::Call& call) { return Answer(call); };
    }
    void TearDown() override { SettingsStore::SetFile(""); }

    void SetSetting(const std::string& key, int32_t value) { SettingsStore::WriteInt("Scanner", key, value); }

    // A line of one value everywhere.
    static std::vector<uint16_t> Flat(const CaptureRequest& r, uint16_t value)
    {
        return std::vector<uint16_t>(r.Samples(), value);
    }

    LineScript script;
    std::vector<CaptureRequest> requests; // every capture, in order

private:
    std::optional<FakeTransport::Answer> Answer(const FakeTransport::Call& call)
    {
        const std::string op = call.block.substr(0, 2);
        if (op == "E1") {
            std::copy(call.data.begin(), call.data.begin() + 32, m_anapro.begin());
        } else if (op == "1B") {
            CaptureRequest r;
            r.windowId = call.data.empty() ? 0 : call.data[0];
            r.anapro = m_anapro;
            r.setting = scanner->Settings();
            r.index = int(requests.size());
            requests.push_back(r);
            m_image = Image(r, script ? script(r) : Flat(r, 0));
            m_offset = 0;
        } else if (call.block.rfind("28 00 00", 0) == 0) {
            FakeTransport::Answer a;
            const size_t n = std::min(m_image.size() - m_offset, size_t(call.length));
            a.data.assign(m_image.begin() + std::ptrdiff_t(m_offset),
                          m_image.begin() + std::ptrdiff_t(m_offset + n));
            m_offset += n;
            if (n < size_t(call.length))
                a.error = SenseError(0x20, 0, 0, uint32_t(size_t(call.length) - n));
            return a;
        }
        return FakeTransport::Answer{};
    }

    static std::vector<uint8_t> Image(const CaptureRequest& r, const std::vector<uint16_t>& values)
    {
        const CSetting& s = r.setting;
        const size_t bytesPerLine = size_t(s.BytesPerLineFor(s.m_width));
        const size_t components = s.m_samplesPerPixel;
        const size_t w = r.Width();
        const bool duplex = s.m_duplex != 0;
        std::vector<uint8_t> line(bytesPerLine, 0);
        if (s.m_SensorPath == 32) {
            Pack12::Pack(values.data(), std::min(values.size(), r.Samples()), line.data());
        } else {
            const size_t run = (duplex ? 2 : 1) * w;
            for (size_t c = 0; c < components; ++c) {
                std::vector<uint16_t> wire(run);
                for (size_t x = 0; x < w; ++x) {
                    if (duplex) {
                        wire[2 * x] = values[c * run + x];
                        wire[2 * x + 1] = values[c * run + w + x];
                    } else {
                        wire[x] = values[c * run + x];
                    }
                }
                Pack12::Pack(wire.data(), run, line.data() + c * (bytesPerLine / components));
            }
        }
        std::vector<uint8_t> image;
        for (int32_t l = 0; l < s.m_length; ++l)
            image.insert(image.end(), line.begin(), line.end());
        return image;
    }

    std::string m_settings;
    std::array<uint8_t, 32> m_anapro{};
    std::vector<uint8_t> m_image;
    size_t m_offset = 0;
};
