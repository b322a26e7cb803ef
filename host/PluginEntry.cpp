// The module's two exports. Everything else stays hidden, so two plugins in
// one process never take over each other's symbols.
#include "ffgl/Dispatch.h"
#include "ffgl/Log.h"

FFGL_EXPORT ffgl::FFMixed FFGL_CALL plugMain(std::uint32_t functionCode, ffgl::FFMixed inputValue,
                                             ffgl::FFInstanceID instanceID) {
    return ffgl::Dispatch(functionCode, inputValue, instanceID);
}

FFGL_EXPORT void FFGL_CALL SetLogCallback(ffgl::LogFunc callback) {
    ffgl::SetHostLogCallback(callback);
}
