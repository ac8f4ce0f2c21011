// The SCSI generic devices in the command line's device list, over a fake SCSI layer.
#include "cli/DeviceCatalog.h"

#include "DeviceLink/Aspi/AspiTransport.h"
#include "Shell/AspiNames.h"
#include "Shell/ServiceToolApp.h"
#include "Support/FakeScsiGeneric.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Checks how SCSI generic devices enter the command line's device list, using a fake bus in this
// process instead of a child program. SetUp installs the bus as the default SCSI layer, which the
// device source under test and AspiTransport both work on. The tests list the devices, ask for the
// hint about those left out, and restrict the source to one device before opening the transport.
// Since that default is shared state, TearDown clears it and tests that alter it put the bus back.
const std::string kScanner = "NORVALE KV-70           1.05";
// SCSI inquiry text has fixed columns: 8 characters of vendor, 16 of product, 4 of revision. The
// blanks are padding and must be kept.
const std::string kDisk = "ACME    DISK            0001";

class ScsiDeviceSourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bus->hosts = {0, 1};
        bus->Add(0, 0, 0, 0, fake::InquiryOnly(kScanner), 0, kScanner); // sg0
        bus->Add(1, 0, 0, 0, fake::InquiryOnly(kDisk), 0, kDisk);       // sg1
        // Same inquiry text as sg0, so only the address can tell the two apart.
        bus->Add(0, 0, 0, 1, fake::InquiryOnly(kScanner), 0, kScanner); // sg2: lun 1, never searched
        SetDefaultScsiGeneric(bus);
    }
    void TearDown() override { SetDefaultScsiGeneric(nullptr); }

    // The test keeps its own pointer, so it can inject errors and read the calls after handing the
    // bus over.
    std::shared_ptr<fake::ScsiBus> bus = std::make_shared<fake::ScsiBus>();
    // Made before SetUp installs the bus, so the source has to look up the default layer when it
    // is used, not when it is created.
    std::unique_ptr<cli::DeviceSource> source = cli::MakeScsiDeviceSource();
};

TEST_F(ScsiDeviceSourceTest, ListsTheDevicesWhenASCSINameIsAmongTheCandidates)
{
    std::vector<cli::DeviceEntry> devices;
    std::string error;
    // Having no SCSI name is no error: List succeeds and adds nothing.
    ASSERT_TRUE(source->List(CServiceToolApp::DevicePatterns(), devices, error));
    EXPECT_TRUE(devices.empty()) << "no SCSI name, no SCSI device in the list";

    ASSERT_TRUE(source->List(AspiNames::ConnectionCandidates({"NORVALE KV-70"}), devices, error)) << error;
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].transport, "SCSI");
    EXPECT_EQ(devices[0].name, "sg0");
    EXPECT_EQ(devices[0].description, "NORVALE KV-70           1.05 (/dev/sg0, SCSI address 0:0:0:0)");
    EXPECT_TRUE(devices[0].matches);
    EXPECT_EQ(devices[1].name, "sg1");
    // A device that does not match stays in the list, only marked.
    EXPECT_FALSE(devices[1].matches);
    EXPECT_EQ(devices[2].name, "sg2");
    EXPECT_FALSE(devices[2].matches) << "the search never reaches lun 1";
    EXPECT_THAT(devices[2].description, ::testing::HasSubstr("outside the search"));
    EXPECT_TRUE(bus->Calls().empty()) << "listing sends no command";

    bus->listDevicesError = EIO;
    devices.clear();
    EXPECT_FALSE(source->List(AspiNames::ConnectionCandidates({"NORVALE KV-70"}), devices, error));
    EXPECT_THAT(error, ::testing::HasSubstr("SCSI generic devices cannot be listed"));
}

// Without a SCSI name the list holds no SCSI device; --device sg0 then must not say that no
// device is attached, but how to have the SCSI devices looked at.
TEST_F(ScsiDeviceSourceTest, WithoutASCSINameTheDevicesLeftOutAreNamed)
{
    const std::vector<std::string> stillImageOnly = CServiceToolApp::DevicePatterns();
    EXPECT_EQ(source->LeftOut(stillImageOnly),
              "SCSI generic devices (here sg0, sg1, sg2) are looked at only when a SCSI name is given: "
              "--aspi-name NAME, or \"ASPI Names\" in the settings.");
    EXPECT_EQ(source->LeftOut(AspiNames::ConnectionCandidates({"NORVALE KV-70"})), "");

    cli::DeviceCatalog catalog;
    catalog.Add(cli::MakeScsiDeviceSource());
    try {
        // Choose has to throw; reaching the next line is the failure.
        catalog.Choose("sg0", stillImageOnly);
        ADD_FAILURE() << "sg0 taken without a SCSI name";
    } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr("no device \"sg0\" in the list\n"));
        EXPECT_THAT(e.what(), ::testing::HasSubstr("--aspi-name NAME"));
    }
    EXPECT_TRUE(bus->Calls().empty());

    // The same source now sees an empty bus, and with no devices there is nothing to hint at.
    SetDefaultScsiGeneric(std::make_shared<fake::ScsiBus>());
    EXPECT_EQ(source->LeftOut(stillImageOnly), "") << "a machine without SCSI generic devices hears nothing";
}

TEST_F(ScsiDeviceSourceTest, RestrictLeavesTheBindingOneDevice)
{
    const std::vector<std::string> names = AspiNames::ConnectionCandidates({"NORVALE KV-70"});
    // Returns an empty string past the end; a negative index becomes huge in the cast and ends
    // there too. It holds names by reference, so names must outlive the transports.
    auto nameSource = [&names](int i) { return size_t(i) < names.size() ? names[size_t(i)] : std::string(); };
    // An empty name leaves no device at all, so Open fails although the scanner is on the bus.
    source->Restrict("");
    EXPECT_FALSE(AspiTransport(nameSource).Open());
    // Puts the full bus back, so that the next Restrict does not start from the narrowed one.
    SetDefaultScsiGeneric(bus);
    source->Restrict("sg1");
    EXPECT_FALSE(AspiTransport(nameSource).Open()) << "sg1 is not the scanner";
    SetDefaultScsiGeneric(bus);
    source->Restrict("sg0");
    AspiTransport aspi(nameSource);
    ASSERT_TRUE(aspi.Open());
    EXPECT_EQ(aspi.OpenedDeviceName(), "NORVALE KV-70");
}

} // namespace
