// The project's own logo, painted in code: 150 x 44 pixels.
#pragma once

#include <QPixmap>

namespace flowlens {

inline constexpr int kLogoWidth = 150;
inline constexpr int kLogoHeight = 44;

// The web address the logo opens. A placeholder of the project's own until
// the project has a public site.
inline constexpr char kProjectWebAddress[] = "https://flowkeeper.example/";

QPixmap PaintLogo();

}  // namespace flowlens
