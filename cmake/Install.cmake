# Installation: headers under include/dimsekit/LAYER/, included as
# <dimsekit/LAYER/NAME.h>, the static library (and a shared one with BUILD_SHARED_LIBS), the
# dicom and dimsekit programs and their manual pages, both dictionaries under
# share/dimsekit/, a CMake package and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DIMSEKIT_INCLUDE_SUBDIR ${CMAKE_INSTALL_INCLUDEDIR})
set(DIMSEKIT_SHARE_SUBDIR ${CMAKE_INSTALL_DATADIR}/dimsekit)

target_include_directories(dimsekit PUBLIC $<INSTALL_INTERFACE:${DIMSEKIT_INCLUDE_SUBDIR}>)
set(_installed_libraries dimsekit)
if(BUILD_SHARED_LIBS)
  add_library(dimsekit_shared SHARED
    $<TARGET_OBJECTS:dk_platform> $<TARGET_OBJECTS:dk_model> $<TARGET_OBJECTS:dk_coding>
    $<TARGET_OBJECTS:dk_net> $<TARGET_OBJECTS:dk_dimse> $<TARGET_OBJECTS:dk_archive>)
  set_target_properties(dimsekit_shared PROPERTIES OUTPUT_NAME dimsekit
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  target_include_directories(dimsekit_shared PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}> $<INSTALL_INTERFACE:${DIMSEKIT_INCLUDE_SUBDIR}>)
  target_link_libraries(dimsekit_shared PUBLIC Threads::Threads PRIVATE ZLIB::ZLIB OpenSSL::SSL SQLite::SQLite3)
  list(APPEND _installed_libraries dimsekit_shared)
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/dimsekit/ DESTINATION ${DIMSEKIT_INCLUDE_SUBDIR}/dimsekit
  FILES_MATCHING PATTERN "*.h")
install(TARGETS ${_installed_libraries} EXPORT dimsekitTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${DIMSEKIT_INCLUDE_SUBDIR})
install(TARGETS dicom dimsekit_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/dd.txt ${PROJECT_SOURCE_DIR}/data/dictionary.txt
  DESTINATION ${DIMSEKIT_SHARE_SUBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/doc/dicom.1 ${PROJECT_SOURCE_DIR}/doc/dimsekit.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(EXPORT dimsekitTargets NAMESPACE dimsekit:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/dimsekit)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/dimsekitConfig.cmake.in
  ${PROJECT_BINARY_DIR}/dimsekitConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/dimsekit)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/dimsekitConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/dimsekitConfig.cmake ${PROJECT_BINARY_DIR}/dimsekitConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/dimsekit)

file(RELATIVE_PATH DIMSEKIT_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/dimsekit.pc.in ${PROJECT_BINARY_DIR}/dimsekit.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/dimsekit.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
