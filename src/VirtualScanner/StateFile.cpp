/*
 * Turns a DeviceState into one JSON document and back, and tells one version of the file on disk
 * from another. Save writes the entries that Load demands, so a change to one needs the same
 * change in the other. Load fills a state of its own and hands it over only when the whole
 * document has passed, so a corrupt file leaves the caller's state as it was. The identity that
 * either reports is taken from the file it had open, not from a later look at the path. No lock is
 * taken here; taking turns is up to the caller.
 */
#include "VirtualScanner/StateFile.h"

#include "Bytes/Hex.h"
#include "Bytes/OwnFile.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <stdexcept>
#include <sys/stat.h>

namespace {

// Load accepts exactly this format and version and converts nothing, so raising the version makes
// every existing state file unreadable.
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
        // High four bits first, the order FromHex expects: 0xA7 becomes "A7".
        text[2 * i] = digits[data[i] >> 4];
        text[2 * i + 1] = digits[data[i] & 0xF];
    }
    return text;
}

// expected counts bytes, so the text must have exactly twice as many digits. The check comes
// before the loop, which relies on it when it reads text[2 * i + 1]. what names the block in the
// error.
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
        // A negative digit value marks a character that is no hexadecimal digit.
        if (hi < 0 || lo < 0) {
            throw std::runtime_error(std::string(what) + " is not hexadecimal text");
        }
        // "A7" gives 10 * 16 + 7 = 167.
        bytes[i] = uint8_t(hi * 16 + lo);
    }
    return bytes;
}

// A whole number of the file within [lo, hi]. A number with a fraction or an exponent is
// refused, not cut to an integer, and one beyond 64 bits never wraps into the range.
int64_t Ranged(const nlohmann::json& value, int64_t lo, int64_t hi, const char* what)
{
    bool inside = false;
    // The parser keeps whole numbers from zero up as unsigned and negative ones as signed. A
    // fraction or an exponent is neither, matches no branch and leaves inside false.
    if (value.is_number_unsigned()) {
        const uint64_t n = value.get<uint64_t>();
        // Compared as unsigned: 18446744073709551615 would be -1 as int64_t and pass for a
        // registration value. The tests of hi and lo keep a negative bound from being cast:
        // uint64_t(-32768) is huge, and n >= lo would then refuse a plain 5.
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

// The array's own size sets the length demanded of the text. A missing key makes at() throw, so no
// block is ever optional.
template <size_t N> void ReadBlock(const nlohmann::json& doc, const char* key, std::array<uint8_t, N>& out)
{
    const std::vector<uint8_t> bytes = FromHex(doc.at(key).get<std::string>(), N, key);
    std::copy(bytes.begin(), bytes.end(), out.begin());
}

} // namespace

namespace {

// A file system may give the inode number of a deleted file to a new one, so the size and the time
// go into the comparison too.
StateFile::Identity IdentityOf(const struct stat& info)
{
    StateFile::Identity identity;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = int64_t(info.st_size);
    // Widened before the multiplication, so a narrow time_t cannot overflow: 2 s and 5 ns give
    // 2000000005.
    identity.modifiedNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return identity;
}

} // namespace

StateFile::Identity StateFile::Stat(const std::string& path)
{
    struct stat info {};
    // Any failure of stat, not only a missing file, gives the default identity with size -1.
    return ::stat(path.c_str(), &info) == 0 ? IdentityOf(info) : Identity{};
}

bool StateFile::Load(const std::string& path, DeviceState& state, Identity* identity)
{
    // Opened without blocking, so that a FIFO in its place cannot hang the device.
    OwnFile file;
    struct stat info {};
    std::string text;
    if (!file.Open(path, OwnFile::Use::Read)) {
        // Only a missing file is a quiet false. Other errors of Open fall through to the IsOpen
        // test below, which throws with the reason.
        if (file.Error() == ENOENT) {
            return false;
        }
    } else if (file.Stat(info) && info.st_size > kMaxFileSize) {
        throw std::runtime_error("virtual scanner: cannot read the state file \"" + path + "\": it holds " +
                                 std::to_string(info.st_size) + " bytes, more than a state file can");
    }
    // The limit is given again because the file may grow after its size was looked at.
    if (!file.IsOpen() || !file.ReadAll(text, uint64_t(kMaxFileSize))) {
        const std::string reason =
            file.Error() == EFBIG ? std::string("it grew beyond what a state file can hold while it was read")
                                  : file.Reason();
        throw std::runtime_error("virtual scanner: cannot read the state file \"" + path + "\": " + reason);
    }
    file.Close();
    // The parser, at(), get() and stoul throw as well as the checks below; the one catch at the
    // end adds the path to all of them.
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
        // Filled apart from the caller's state, which is replaced only after the last check.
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
                // The range is checked before the cast: 40000 is refused, where int16_t alone
                // would make it -25536.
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
        // The file leaves erased regions out, so the flash must start out erased; otherwise
        // factory contents would show up in regions the file does not list.
        loaded.flash.Clear();
        for (const auto& region : doc.at("flash")) {
            const std::string address = region.at("address").get<std::string>();
            size_t used = 0;
            const unsigned long value = std::stoul(address, &used, 16);
            // stoul stops at the first character it cannot use: "12G0" gives 0x12 with used 2 of 4
            // and is refused. Where unsigned long has 64 bits, the second test refuses what the
            // cast to uint32_t would cut.
            if (used != address.size() || value > 0xFFFFFFFFul) {
                throw std::runtime_error("flash entry address \"" + address + "\" is malformed");
            }
            const uint32_t start = uint32_t(value);
            const int index = FlashMemory::RegionOf(start);
            // An address inside a region also finds that region, but the data cover a region from
            // its first byte, so only the exact start is accepted.
            if (index < 0 || FlashMemory::RegionAt(index).start != start) {
                throw std::runtime_error("flash entry " + address + " is not the start of a flash region");
            }
            const uint32_t size = FlashMemory::RegionAt(index).size;
            loaded.flash.SetRegion(index,
                                   FromHex(region.at("data").get<std::string>(), size, "flash region"));
        }
        // Nothing below throws, so state and identity change together. If the file was replaced
        // during the read, info still describes the version that was read, and a later Stat
        // differs from it.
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
    // Ordered, so the entries stay in the order they are set here, with format and version at the
    // top.
    nlohmann::ordered_json doc;
    doc["format"] = kFormat;
    doc["version"] = kVersion;
    doc["program"] = state.bootProgram ? "boot" : "main";
    doc["parameterPage"] = ToHex(state.parameterPage.data(), state.parameterPage.size());
    doc["adjustmentData"] = ToHex(state.adjustmentData.data(), state.adjustmentData.size());
    doc["anapro"] = ToHex(state.anapro.data(), state.anapro.size());
    // Inner lists that begin with a number become arrays: [[a, b], [c, d]]. In the flash entries
    // below each inner list is a pair led by a string, so those become objects.
    doc["registration"] = {{state.registration[0][0], state.registration[0][1]},
                           {state.registration[1][0], state.registration[1][1]}};
    doc["dfdData"] = ToHex(state.dfdData.data(), state.dfdData.size());
    doc["dfdRegister"] = state.dfdRegister;
    doc["namedParameters"] = state.namedParameters;
    doc["flash"] = nlohmann::ordered_json::array();
    for (const auto& [index, bytes] : state.flash.Programmed()) {
        doc["flash"].push_back({{"address", Hex32(FlashMemory::RegionAt(index).start)},
                                {"data", ToHex(bytes.data(), bytes.size())}});
    }
    const std::string text = doc.dump(1) + "\n";

    // A temporary file of this save alone (two processes saving at once, or a file or link
    // planted under a predictable name, cannot mix into it), synced and renamed over the
    // old one. A new file is readable by its user only; a replaced one keeps its mode.
    FileReplacement replacement;
    struct stat written {};
    // The first step that fails ends the chain. Stat comes before Commit because a rename keeps
    // inode, size and modification time, while a look at the path afterwards could find a file
    // another process has just put there.
    if (!replacement.Begin(path, 0600) || !replacement.Write(text.data(), text.size()) ||
        !replacement.Stat(written) || !replacement.Commit()) {
        throw std::runtime_error("virtual scanner: cannot write the state file \"" + path +
                                 "\": " + replacement.Reason());
    }
    if (identity) {
        *identity = IdentityOf(written);
    }
}
