# CPack writes the self-extracting archive writable by everyone; a build that is copied to a
# download host should be changed by its owner only.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.sh$")
    file(CHMOD "${package}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                        WORLD_READ WORLD_EXECUTE)
  else()
    file(CHMOD "${package}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
