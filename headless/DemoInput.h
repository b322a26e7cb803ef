// The built-in input: a procedurally animated dancer, so the effect can be
// shown and measured without any footage. Deterministic: the same time and
// size always give the same pixels.
#pragma once

#include "headless/Image.h"

namespace kivfx::headless::demo {

// The animation loops after this many seconds.
inline constexpr double kDurationSeconds = 4.0;

// One frame at `seconds` (wrapped into the loop): a stylised figure made of
// soft-edged, shaded capsules on a transparent background. Premultiplied.
Image Frame(double seconds, int width, int height);

}  // namespace kivfx::headless::demo
