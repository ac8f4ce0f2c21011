/*
 * Looks up scanner models in kModels and converts the command and status wrappers between structs
 * and their fixed byte layouts. The decoders check pointer, size and signature before they write
 * to the struct, so a false return leaves the caller's struct as it was.
 */
#include "DeviceLink/StillImage/UsbProtocol.h"

#include "DeviceLink/StillImage/StiEscape.h"

#include <cstring>

namespace UsbProtocol {

// The wrappers are little-endian, as the escape records are.
using StiEscape::GetU32;
using StiEscape::PutU32;

const Model* ModelOfProduct(uint16_t productId)
{
    for (const Model& model : kModels)
        if (model.productId == productId)
            return &model;
    return nullptr;
}

// The comparison is exact, case included: "kv-30" gives null. The result points into kModels and
// is not to be freed.
const Model* ModelNamed(const std::string& name)
{
    for (const Model& model : kModels)
        if (name == model.model)
            return &model;
    return nullptr;
}

//  0 u32 signature  4 u32 tag  8 u32 data length  12 u8 flags  13 u8 LUN
// 14 u8 command block length  15..30 command block
void EncodeCommandWrapper(const CommandWrapper& cbw, uint8_t out[kCbwSize])
{
    std::memset(out, 0, kCbwSize);
    PutU32(out, kCbwSignature);
    PutU32(out + 4, cbw.tag);
    PutU32(out + 8, cbw.dataLength);
    out[12] = cbw.dataIn ? kCbwFlagDataIn : 0;
    out[13] = cbw.lun & 0x0F;
    out[14] = cbw.blockLength & 0x1F;
    // Copies all 16 bytes whatever blockLength says; the bytes behind a shorter command are the
    // zeros CommandWrapper starts with, unless the caller set them.
    std::memcpy(out + 15, cbw.block, kCbwMaxBlockLength);
}

bool DecodeCommandWrapper(const uint8_t* data, size_t size, CommandWrapper& cbw)
{
    if (!data || size != kCbwSize || GetU32(data) != kCbwSignature)
        return false;
    cbw.tag = GetU32(data + 4);
    cbw.dataLength = GetU32(data + 8);
    cbw.dataIn = (data[12] & kCbwFlagDataIn) != 0;
    cbw.lun = data[13] & 0x0F;
    cbw.blockLength = data[14] & 0x1F;
    std::memcpy(cbw.block, data + 15, kCbwMaxBlockLength);
    return true;
}

//  0 u32 signature  4 u32 tag  8 u32 residue  12 u8 status
void EncodeStatusWrapper(const StatusWrapper& csw, uint8_t out[kCswSize])
{
    PutU32(out, kCswSignature);
    PutU32(out + 4, csw.tag);
    PutU32(out + 8, csw.residue);
    out[12] = csw.status;
}

// Takes the status byte as it comes; the host's Transaction rejects values it does not know.
bool DecodeStatusWrapper(const uint8_t* data, size_t size, StatusWrapper& csw)
{
    if (!data || size != kCswSize || GetU32(data) != kCswSignature)
        return false;
    csw.tag = GetU32(data + 4);
    csw.residue = GetU32(data + 8);
    csw.status = data[12];
    return true;
}

} // namespace UsbProtocol
