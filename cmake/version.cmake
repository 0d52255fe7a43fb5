# The version is written in one place, the "version" of frontend/package.json: the page takes it
# from there when it is built, and this makes it the project's version, which the binary (its
# About text, the version it names to a driver) and the installed VERSION file are made from.
# A release that bumps it changes them all.
set(kivo_package_json ${CMAKE_CURRENT_LIST_DIR}/../frontend/package.json)
file(READ ${kivo_package_json} kivo_package)
string(JSON KIVO_VERSION ERROR_VARIABLE kivo_version_error GET "${kivo_package}" version)
if(kivo_version_error OR NOT KIVO_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "frontend/package.json: \"version\" must be three numbers such as 1.2.3, not \"${KIVO_VERSION}\" ${kivo_version_error}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kivo_package_json})
