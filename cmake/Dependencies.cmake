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
add_library(orvo_occt INTERFACE)
target_include_directories(orvo_occt SYSTEM INTERFACE ${OpenCASCADE_INCLUDE_DIR})
target_link_libraries(orvo_occt INTERFACE
  TKernel TKMath TKG2d TKG3d TKGeomBase TKBRep TKGeomAlgo TKTopAlgo TKPrim
  TKBO TKBool TKShHealing TKMesh TKOffset TKFillet TKFeat TKHLR
  TKXSBase TKSTEP TKSTEPBase TKSTEPAttr TKSTEP209 TKIGES TKSTL TKRWMesh
  TKService TKV3d TKOpenGl TKLCAF TKCDF TKCAF TKXCAF TKDESTEP TKDEIGES)
# Some toolkits only exist in newer OCCT releases: drop what is not there.
get_target_property(_occt_libs orvo_occt INTERFACE_LINK_LIBRARIES)
set(_occt_found)
foreach(_l IN LISTS _occt_libs)
  if(TARGET ${_l})
    list(APPEND _occt_found ${_l})
  endif()
endforeach()
set_target_properties(orvo_occt PROPERTIES INTERFACE_LINK_LIBRARIES "${_occt_found}")

set(wxWidgets_CONFIG_OPTIONS --toolkit=gtk3)
find_package(wxWidgets REQUIRED COMPONENTS core base gl aui propgrid ribbon adv)
add_library(orvo_wx INTERFACE)
target_include_directories(orvo_wx SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(orvo_wx INTERFACE ${wxWidgets_DEFINITIONS})
target_compile_options(orvo_wx INTERFACE ${wxWidgets_CXX_FLAGS})
target_link_libraries(orvo_wx INTERFACE ${wxWidgets_LIBRARIES})
