# GLEW compiled from its release sources into a static library, for builds
# that must not depend on a GLEW DLL (the Windows plugin: a host loads
# KivFlow.dll from a folder of its own, where no glew32.dll would be found).
# KIVFX_GLEW_SOURCE_DIR is an unpacked GLEW release (src/glew.c and
# include/GL/*.h); scripts/build-windows.sh fetches Debian's and checks it.
# Defines the same GLEW::GLEW target that find_package(GLEW) does.
if(NOT EXISTS ${KIVFX_GLEW_SOURCE_DIR}/src/glew.c OR
   NOT EXISTS ${KIVFX_GLEW_SOURCE_DIR}/include/GL/glew.h)
  message(FATAL_ERROR "KIVFX_GLEW_SOURCE_DIR=${KIVFX_GLEW_SOURCE_DIR} holds no GLEW release "
                      "(src/glew.c, include/GL/glew.h)")
endif()

add_library(kivfx_glew STATIC ${KIVFX_GLEW_SOURCE_DIR}/src/glew.c)
# GLEW_STATIC on every user too: without it glew.h declares the entry points
# as DLL imports. No GLU anywhere in this project.
target_compile_definitions(kivfx_glew PUBLIC GLEW_STATIC GLEW_NO_GLU)
target_include_directories(kivfx_glew SYSTEM PUBLIC ${KIVFX_GLEW_SOURCE_DIR}/include)
target_link_libraries(kivfx_glew PUBLIC OpenGL::GL)
add_library(GLEW::GLEW ALIAS kivfx_glew)
