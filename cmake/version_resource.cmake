# orvext_version_resource(<target> <file name> <description>)
# Gives a Windows binary its version resource: the project's version as file
# and product version, product name ORVEXT, the description, and the
# copyright line and licence (ORVEXT_COPYRIGHT, ORVEXT_LICENCE).  Nothing on
# other platforms.
function(orvext_version_resource target file_name description)
  if(NOT WIN32)
    return()
  endif()
  set(ORVEXT_RC_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL SHARED_LIBRARY)
    set(ORVEXT_RC_FILETYPE VFT_DLL)
  else()
    set(ORVEXT_RC_FILETYPE VFT_APP)
  endif()
  get_filename_component(ORVEXT_RC_INTERNAL_NAME ${file_name} NAME_WE)
  set(ORVEXT_RC_FILE_NAME ${file_name})
  set(ORVEXT_RC_DESCRIPTION "${description}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
