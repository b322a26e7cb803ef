// Kiv Flow: glowing strands that follow a noise flow field and the picture,
// confined to the performer's body and streaming behind its motion.
#pragma once

#include "framework/FXBase.h"

namespace kivfx {

class Flow : public FXBase {
public:
    Flow();
    ~Flow() override;
};

}  // namespace kivfx
