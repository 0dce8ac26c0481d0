find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenMP REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(TIFF REQUIRED)
find_package(GTest REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

find_package(OpenCASCADE REQUIRED CONFIG)
# Some toolkits only exist in newer OCCT releases: keep what is there.
function(_orvo_occt_toolkits out)
  set(_found)
  foreach(_l IN LISTS ARGN)
    if(TARGET ${_l})
      list(APPEND _found ${_l})
    endif()
  endforeach()
  set(${out} ${_found} PARENT_SCOPE)
endfunction()

# OCCT modelling and data exchange: shapes, booleans, meshing, STEP, IGES,
# STL. What the document, the toolkit and the pipelines use; no viewer.
_orvo_occt_toolkits(_occt_modelling
  TKernel TKMath TKG2d TKG3d TKGeomBase TKBRep TKGeomAlgo TKTopAlgo TKPrim
  TKBO TKBool TKShHealing TKMesh TKOffset TKFillet TKFeat TKHLR
  TKXSBase TKSTEP TKSTEPBase TKSTEPAttr TKSTEP209 TKIGES TKSTL TKDESTEP TKDEIGES)
add_library(orvo_occt INTERFACE)
target_include_directories(orvo_occt SYSTEM INTERFACE ${OpenCASCADE_INCLUDE_DIR})
target_link_libraries(orvo_occt INTERFACE ${_occt_modelling})

# OCCT visualisation, on top of modelling: the viewer, its OpenGL driver and
# the document framework. In this OCCT release XCAF and the mesh readers and
# writers (TKRWMesh) are built on the viewer's toolkits, so they live here
# too. Only the 3D view, the run dialog's preview and the viewer host link it;
# a core library that reaches it is a configure error (cmake/LibraryGraph.cmake).
_orvo_occt_toolkits(_occt_vis
  TKService TKV3d TKOpenGl TKLCAF TKCDF TKCAF TKVCAF TKXCAF TKRWMesh)
add_library(orvo_occt_vis INTERFACE)
target_link_libraries(orvo_occt_vis INTERFACE orvo_occt ${_occt_vis})
# The toolkits that make a viewer; checked against every core library.
set(ORVO_OCCT_VIS_TOOLKITS TKService TKV3d TKOpenGl TKD3DHost TKIVtk CACHE INTERNAL "")

set(wxWidgets_CONFIG_OPTIONS --toolkit=gtk3)
find_package(wxWidgets REQUIRED COMPONENTS core base gl aui propgrid ribbon adv)
add_library(orvo_wx INTERFACE)
target_include_directories(orvo_wx SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(orvo_wx INTERFACE ${wxWidgets_DEFINITIONS})
target_compile_options(orvo_wx INTERFACE ${wxWidgets_CXX_FLAGS})
target_link_libraries(orvo_wx INTERFACE ${wxWidgets_LIBRARIES})
