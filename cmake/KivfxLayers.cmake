# Include roots that enforce the layering. kivfx_layer(target layer...) gives
# the target an include root of its own holding a link to each named top-level
# folder, so "framework/FXBase.h" resolves only for targets that list
# "framework". It also sets the language standard and the warnings.

set(KIVFX_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include-roots)

function(kivfx_target_defaults target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  target_compile_features(${target} PRIVATE cxx_std_20)
  set_target_properties(${target} PROPERTIES CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON
                                             CXX_EXTENSIONS OFF)
  target_compile_options(${target} PRIVATE ${KIVFX_WARNINGS})
endfunction()

function(kivfx_layer target)
  set(root ${KIVFX_INCLUDE_ROOTS}/${target})
  file(MAKE_DIRECTORY ${root})
  foreach(layer ${ARGN})
    if(NOT EXISTS ${root}/${layer})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${layer} ${root}/${layer} RESULT failed SYMBOLIC)
      if(failed)
        # No symbolic links (Windows without developer mode): fall back to the
        # source root. The build still works; only the layering is unchecked,
        # and CI checks it on Linux.
        message(STATUS "${target}: no link for ${layer} (${failed}); layering unchecked")
        target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
      endif()
    endif()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  elseif(type STREQUAL "EXECUTABLE" OR type STREQUAL "MODULE_LIBRARY")
    target_include_directories(${target} PRIVATE ${root})
  else()
    # Libraries hand their root on: their headers include what they include.
    target_include_directories(${target} PUBLIC ${root})
  endif()
  kivfx_target_defaults(${target})
endfunction()

# A root holding single headers of a layer, for a target that may see those
# headers and nothing else of the layer.
function(kivfx_protocol_headers target)
  set(root ${KIVFX_INCLUDE_ROOTS}/${target})
  foreach(header ${ARGN})
    get_filename_component(dir ${header} DIRECTORY)
    file(MAKE_DIRECTORY ${root}/${dir})
    if(NOT EXISTS ${root}/${header})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${header} ${root}/${header} COPY_ON_ERROR SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} INTERFACE ${root})
endfunction()
