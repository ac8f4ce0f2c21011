// The system SCSI generic layer over a folder laid out like sysfs and /dev.
#include "DeviceLink/Aspi/ScsiGeneric.h"
#include "Support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <pthread.h>

namespace fs = std::filesystem;

namespace {

// Builds a small sysfs tree and a device folder under a fresh temporary folder. SetUp creates only
// the device folder; the sysfs part appears when a test calls Host or Generic, so a test that
// calls neither sees a system without the SCSI classes.
class SystemScsiGenericTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = TestEnvironment::MakeTempDir("sysfs");
        sys = root + "/sys";
        dev = root + "/dev";
        fs::create_directories(dev);
    }
    // <sys>/class/scsi_generic/NAME/device -> ../../../ADDRESS, as the kernel links it
    void Generic(const std::string& name, const std::string& address, const std::string& vendor = "",
                 const std::string& model = "", const std::string& revision = "")
    {
        const std::string dir = sys + "/class/scsi_generic/" + name;
        fs::create_directories(dir);
        // The target is relative to the folder that holds the link, and three steps up from
        // class/scsi_generic/NAME is the sysfs root. The link may dangle: without a vendor nothing
        // is written at the address, and the address has to come from the link itself.
        fs::create_symlink("../../../" + address, dir + "/device");
        // An empty vendor means no identification files at all; model and revision are then
        // ignored.
        if (!vendor.empty()) {
            TestEnvironment::WriteFile(sys + "/" + address + "/vendor", vendor + "\n");
            TestEnvironment::WriteFile(sys + "/" + address + "/model", model + "\n");
            TestEnvironment::WriteFile(sys + "/" + address + "/rev", revision + "\n");
        }
    }
    void Host(int number)
    {
        const std::string dir = sys + "/class/scsi_host/host" + std::to_string(number);
        fs::create_directories(dir);
        // The empty scan file gives RescanHost something to write to; a host folder that was not
        // made has none.
        TestEnvironment::WriteFile(dir + "/scan", "");
    }

    std::string root, sys, dev;
};

TEST_F(SystemScsiGenericTest, ListsHostsAndDevicesWithTheirAddressesInNumberOrder)
{
    // Made out of order on purpose: sorted as text, host10 would come before host2.
    Host(10);
    Host(0);
    Host(2);
    fs::create_directories(sys + "/class/scsi_host/nohost");
    // The order follows the number in the sg name, not the address: sg0 at 2:1:6:1 comes before
    // sg2 at 0:0:0:0, and sg10 comes last.
    Generic("sg10", "10:0:3:0");
    Generic("sg2", "0:0:0:0", "NORVALE ", "KV-70           ", "1.05");
    Generic("sg0", "2:1:6:1");
    Generic("sg3", "not-an-address");                        // left out
    fs::create_directories(sys + "/class/scsi_generic/sg4"); // no device link: left out
    const auto layer = MakeSystemScsiGeneric(sys, dev);

    std::vector<int> hosts;
    ASSERT_EQ(layer->ListHosts(hosts), 0);
    EXPECT_EQ(hosts, (std::vector<int>{0, 2, 10}));

    std::vector<SgDeviceEntry> devices;
    ASSERT_EQ(layer->ListDevices(devices), 0);
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].name, "sg0");
    // The path is put together from the device folder and the name. No node exists there in this
    // test, so listing must not depend on one.
    EXPECT_EQ(devices[0].path, dev + "/sg0");
    EXPECT_EQ(devices[0].address, (SgAddress{2, 1, 6, 1}));
    EXPECT_EQ(devices[1].name, "sg2");
    EXPECT_EQ(devices[1].address, (SgAddress{0, 0, 0, 0}));
    // The line ends of the three files are dropped but the padding blanks stay, which is what
    // keeps the fields apart in the joined text.
    EXPECT_EQ(devices[1].identification, "NORVALE KV-70           1.05");
    EXPECT_EQ(devices[0].identification, "");
    EXPECT_EQ(devices[2].name, "sg10");
    EXPECT_EQ(devices[2].address, (SgAddress{10, 0, 3, 0}));
}

TEST_F(SystemScsiGenericTest, AMachineWithoutScsiHasNothingToList)
{
    const auto layer = MakeSystemScsiGeneric(sys, dev);
    // Both vectors start with an entry, so finding them empty shows that the calls clear old
    // results. Missing class folders count as an empty list, not as an error.
    std::vector<int> hosts = {1};
    std::vector<SgDeviceEntry> devices(1);
    EXPECT_EQ(layer->ListHosts(hosts), 0);
    EXPECT_EQ(layer->ListDevices(devices), 0);
    EXPECT_TRUE(hosts.empty());
    EXPECT_TRUE(devices.empty());
}

TEST_F(SystemScsiGenericTest, OpensOnlyCharacterDevicesAndReportsTheErrno)
{
    const auto layer = MakeSystemScsiGeneric(sys, dev);
    std::unique_ptr<ScsiGenericDevice> device;
    SgDeviceEntry missing{"sg0", dev + "/sg0", {0, 0, 0, 0}, ""};
    // The errno value is the return value itself, with 0 for success.
    EXPECT_EQ(layer->OpenDevice(missing, device), ENOENT);
    TestEnvironment::WriteFile(dev + "/sg1", "not a device");
    SgDeviceEntry regular{"sg1", dev + "/sg1", {0, 0, 1, 0}, ""};
    EXPECT_EQ(layer->OpenDevice(regular, device), ENODEV);
    EXPECT_EQ(device, nullptr);
    // /dev/null is a character device, but not one that takes SCSI commands
    SgDeviceEntry null{"null", "/dev/null", {0, 0, 2, 0}, ""};
    ASSERT_EQ(layer->OpenDevice(null, device), 0);
    // Six zero bytes are TEST UNIT READY, a command that moves no data, so the request needs no
    // data buffer.
    const uint8_t tur[6] = {};
    uint8_t sense[14] = {};
    SgRequest request;
    request.cdb = tur;
    request.cdbLength = 6;
    request.sense = sense;
    request.senseLength = 14;
    sigset_t before, after;
    // With a null new set the call only reads the thread's mask and changes nothing.
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    // The command has to fail on /dev/null, so the comparison below covers the signal mask after a
    // failed request.
    EXPECT_NE(device->Execute(request).error, 0);
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    for (int sig : {SIGINT, SIGTERM, SIGCHLD, SIGUSR1})
        EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig))
            << "signal " << sig << " is blocked afterwards";
}

TEST_F(SystemScsiGenericTest, RescanWritesTheWildcardToTheHostsScanFile)
{
    Host(3);
    const auto layer = MakeSystemScsiGeneric(sys, dev);
    EXPECT_EQ(layer->RescanHost(3), 0);
    // The three dashes are wildcards for channel, target and LUN, so the kernel scans the whole
    // host.
    EXPECT_EQ(TestEnvironment::ReadFile(sys + "/class/scsi_host/host3/scan"), "- - -");
    EXPECT_EQ(layer->RescanHost(4), ENOENT);
}

TEST(SgAddress, ParsesHostChannelTargetLun)
{
    SgAddress a;
    EXPECT_TRUE(ParseSgAddress("12:0:5:1", a));
    EXPECT_EQ(a, (SgAddress{12, 0, 5, 1}));
    // Exactly four fields of digits are accepted, with nothing before, between or after them. The
    // last string is refused although 1234567890 would fit in a 32-bit int, so the limit on a
    // field is tighter than overflow.
    for (const char* bad :
         {"", "1:2:3", "1:2:3:4:5", "1::3:4", "a:0:0:0", "0:0:0:", "1:2:3:4x", "0:0:0:1234567890"})
        EXPECT_FALSE(ParseSgAddress(bad, a)) << bad;
}

} // namespace
