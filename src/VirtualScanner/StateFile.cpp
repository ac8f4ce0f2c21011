#include "VirtualScanner/StateFile.h"

#include "Bytes/Hex.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kFormat = "tovik-vscanner-state";
constexpr int kVersion = 1;
// A state file holds the whole flash as hexadecimal text and a few blocks beside it: a
// few megabytes. A larger file is not one of ours and is not read into memory.
constexpr off_t kMaxFileSize = 64 << 20;

// Compact hexadecimal text, two digits a byte, no separators.
std::string ToHex(const uint8_t* data, size_t length)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text(length * 2, '0');
    for (size_t i = 0; i < length; ++i) {
        text[2 * i] = digits[data[i] >> 4];
        text[2 * i + 1] = digits[data[i] & 0xF];
    }
    return text;
}

std::vector<uint8_t> FromHex(const std::string& text, size_t expected, const char* what)
{
    if (text.size() != expected * 2) {
        throw std::runtime_error(std::string(what) + " holds " + std::to_string(text.size() / 2) +
                                 " bytes instead of " + std::to_string(expected));
    }
    std::vector<uint8_t> bytes(expected);
    for (size_t i = 0; i < expected; ++i) {
        const int hi = HexDigitValue(text[2 * i]);
        const int lo = HexDigitValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            throw std::runtime_error(std::string(what) + " is not hexadecimal text");
        }
        bytes[i] = uint8_t(hi * 16 + lo);
    }
    return bytes;
}

// A whole number of the file within [lo, hi]. A number with a fraction or an exponent is
// refused, not cut to an integer, and one beyond 64 bits never wraps into the range.
int64_t Ranged(const nlohmann::json& value, int64_t lo, int64_t hi, const char* what)
{
    bool inside = false;
    if (value.is_number_unsigned()) {
        const uint64_t n = value.get<uint64_t>();
        inside = hi >= 0 && n <= uint64_t(hi) && (lo <= 0 || n >= uint64_t(lo));
    } else if (value.is_number_integer()) {
        const int64_t n = value.get<int64_t>();
        inside = n >= lo && n <= hi;
    }
    if (!inside) {
        throw std::runtime_error(std::string(what) + " is out of range: " + value.dump());
    }
    return value.is_number_unsigned() ? int64_t(value.get<uint64_t>()) : value.get<int64_t>();
}

template <size_t N> void ReadBlock(const nlohmann::json& doc, const char* key, std::array<uint8_t, N>& out)
{
    const std::vector<uint8_t> bytes = FromHex(doc.at(key).get<std::string>(), N, key);
    std::copy(bytes.begin(), bytes.end(), out.begin());
}

void SyncDirectory(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

namespace {

StateFile::Identity IdentityOf(const struct stat& info)
{
    StateFile::Identity identity;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = int64_t(info.st_size);
    identity.modifiedNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return identity;
}

std::runtime_error CannotWrite(const std::string& path, int err)
{
    return std::runtime_error("virtual scanner: cannot write the state file \"" + path +
                              "\": " + std::strerror(err));
}

} // namespace

StateFile::Identity StateFile::Stat(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? IdentityOf(info) : Identity{};
}

bool StateFile::Load(const std::string& path, DeviceState& state, Identity* identity)
{
    // Opened without blocking, so that a FIFO in its place cannot hang the device.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
        return false;
    }
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxFileSize) {
        const std::string reason = fd < 0                      ? std::strerror(errno)
                                   : !S_ISREG(info.st_mode)    ? "not a regular file"
                                                               : "it holds " + std::to_string(info.st_size) +
                                                                     " bytes, more than a state file can";
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("virtual scanner: cannot read the state file \"" + path + "\": " + reason);
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            throw std::runtime_error("virtual scanner: cannot read the state file \"" + path +
                                     "\": " + std::strerror(err));
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, size_t(n));
        if (text.size() > size_t(kMaxFileSize)) {
            ::close(fd);
            throw std::runtime_error("virtual scanner: cannot read the state file \"" + path +
                                     "\": it grew beyond what a state file can hold while it was read");
        }
    }
    ::close(fd);
    try {
        const nlohmann::json doc = nlohmann::json::parse(text);
        if (!doc.is_object() || doc.value("format", "") != kFormat) {
            throw std::runtime_error("not a virtual scanner state file");
        }
        const nlohmann::json& version = doc.at("version");
        // A whole number only: 1.5 or 1e87 is no version of this file.
        const bool supported = version.is_number_unsigned()  ? version.get<uint64_t>() == uint64_t(kVersion)
                               : version.is_number_integer() ? version.get<int64_t>() == kVersion
                                                             : false;
        if (!supported) {
            throw std::runtime_error("unsupported version " + doc.at("version").dump());
        }
        DeviceState loaded = DeviceState::Factory();
        const std::string program = doc.at("program").get<std::string>();
        if (program != "main" && program != "boot") {
            throw std::runtime_error("unknown program \"" + program + "\"");
        }
        loaded.bootProgram = program == "boot";
        ReadBlock(doc, "parameterPage", loaded.parameterPage);
        ReadBlock(doc, "adjustmentData", loaded.adjustmentData);
        ReadBlock(doc, "anapro", loaded.anapro);
        ReadBlock(doc, "dfdData", loaded.dfdData);
        loaded.dfdRegister = uint8_t(Ranged(doc.at("dfdRegister"), 0, 255, "dfdRegister"));
        const auto& pairs = doc.at("registration");
        if (!pairs.is_array() || pairs.size() != 2) {
            throw std::runtime_error("registration must hold two pairs");
        }
        for (size_t q = 0; q < 2; ++q) {
            if (!pairs[q].is_array() || pairs[q].size() != 2) {
                throw std::runtime_error("a registration pair must hold two values");
            }
            for (size_t k = 0; k < 2; ++k) {
                loaded.registration[q][k] =
                    int16_t(Ranged(pairs[q][k], -32768, 32767, "a registration value"));
            }
        }
        const auto& named = doc.at("namedParameters");
        if (!named.is_array() || named.size() != DeviceState::kNamedParameterCount) {
            throw std::runtime_error("namedParameters must hold " +
                                     std::to_string(DeviceState::kNamedParameterCount) + " values");
        }
        for (size_t i = 0; i < named.size(); ++i) {
            loaded.namedParameters[i] = uint16_t(Ranged(named[i], 0, 65535, "a named parameter"));
        }
        loaded.flash.Clear();
        for (const auto& region : doc.at("flash")) {
            const std::string address = region.at("address").get<std::string>();
            size_t used = 0;
            const unsigned long value = std::stoul(address, &used, 16);
            if (used != address.size() || value > 0xFFFFFFFFul) {
                throw std::runtime_error("flash entry address \"" + address + "\" is malformed");
            }
            const uint32_t start = uint32_t(value);
            const int index = FlashMemory::RegionOf(start);
            if (index < 0 || FlashMemory::RegionAt(index).start != start) {
                throw std::runtime_error("flash entry " + address + " is not the start of a flash region");
            }
            const uint32_t size = FlashMemory::RegionAt(index).size;
            loaded.flash.SetRegion(index,
                                   FromHex(region.at("data").get<std::string>(), size, "flash region"));
        }
        state = std::move(loaded);
        if (identity) {
            *identity = IdentityOf(info);
        }
    } catch (const std::exception& e) {
        throw std::runtime_error("virtual scanner: the state file \"" + path + "\" is corrupt (" + e.what() +
                                 "); move it away or delete it to start with a new device");
    }
    return true;
}

void StateFile::Save(const std::string& path, const DeviceState& state, Identity* identity)
{
    nlohmann::ordered_json doc;
    doc["format"] = kFormat;
    doc["version"] = kVersion;
    doc["program"] = state.bootProgram ? "boot" : "main";
    doc["parameterPage"] = ToHex(state.parameterPage.data(), state.parameterPage.size());
    doc["adjustmentData"] = ToHex(state.adjustmentData.data(), state.adjustmentData.size());
    doc["anapro"] = ToHex(state.anapro.data(), state.anapro.size());
    doc["registration"] = {{state.registration[0][0], state.registration[0][1]},
                           {state.registration[1][0], state.registration[1][1]}};
    doc["dfdData"] = ToHex(state.dfdData.data(), state.dfdData.size());
    doc["dfdRegister"] = state.dfdRegister;
    doc["namedParameters"] = state.namedParameters;
    doc["flash"] = nlohmann::ordered_json::array();
    for (const auto& [index, bytes] : state.flash.Programmed()) {
        char address[16];
        std::snprintf(address, sizeof address, "0x%08X", FlashMemory::RegionAt(index).start);
        doc["flash"].push_back({{"address", address}, {"data", ToHex(bytes.data(), bytes.size())}});
    }
    const std::string text = doc.dump(1) + "\n";

    // A temporary file of this save alone: two processes saving at once, or a file or
    // link planted under a predictable name, cannot mix into it.
    std::string temp = path + ".tmp.XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        throw CannotWrite(path, errno);
    }
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        return CannotWrite(path, err);
    };
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0) {
        throw fail(errno);
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw fail(n < 0 ? errno : EIO);
        }
        done += size_t(n);
    }
    struct stat written {};
    if (::fsync(fd) != 0 || ::fstat(fd, &written) != 0) {
        throw fail(errno);
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw CannotWrite(path, err);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throw std::runtime_error("virtual scanner: cannot replace the state file \"" + path +
                                 "\": " + std::strerror(err));
    }
    SyncDirectory(path);
    if (identity) {
        *identity = IdentityOf(written);
    }
}
