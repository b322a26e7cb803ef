#include "framework/debris/Materials.h"

#include <algorithm>

namespace kivfx::debris {

int MaterialRow(int materialIndex, int preferredMaterial) {
    const int row = materialIndex >= 2 ? materialIndex - 2 : preferredMaterial;
    return std::clamp(row, 0, kMaterialCount - 1);
}

bool DebrisWanted(int materialIndex, float amount) {
    // In this order: "None" turns debris off whatever the amount.
    return materialIndex != 0 && amount > 0.001f;
}

}  // namespace kivfx::debris
