// Colours of the stack positions of the charts and of the grid's swatches.
#pragma once

#include <QColor>

#include <array>
#include <cstdint>

namespace flowlens {

// Red-green-blue values by stack position 0 to 29.
inline constexpr std::array<uint32_t, 30> SeriesPalette = {
    0x00CC00, 0x0066B3, 0xFF8000, 0xFFCC00, 0x330099, 0x990099, 0xCCFF00, 0xFF0000, 0x808080, 0x008F00,
    0x00487D, 0xB35A00, 0xB38F00, 0x6B006B, 0x8FB300, 0xB30000, 0xBEBEBE, 0x80FF80, 0x80C9FF, 0xFFC080,
    0xFFE680, 0xAA80FF, 0xEE00CC, 0xFF8080, 0x666600, 0xFFBFFF, 0x00FFCC, 0xCC6699, 0x999900, 0x404040,
};

// The colour of a palette value (0xRRGGBB).
inline QColor RgbToColor(uint32_t rgb) { return QColor::fromRgb(static_cast<QRgb>(0xFF000000u | rgb)); }

}  // namespace flowlens
