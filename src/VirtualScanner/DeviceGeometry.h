#pragma once

// What the scanner can image: its base resolution, the range of resolutions and the
// largest sheet, as the vendor page reports them and the scan windows are held to.

#include <cstdint>

namespace DeviceGeometry {
inline constexpr uint32_t kBaseResolution = 600;
inline constexpr uint32_t kMinResolution = 50;
inline constexpr uint32_t kMaxResolution = 1200;
inline constexpr uint32_t kMaxWidthBase = 5104;  // 8.5 inch at 600 dpi
inline constexpr uint32_t kMaxLengthBase = 8400; // 14 inch (legal) at 600 dpi
} // namespace DeviceGeometry
