# SPDX-License-Identifier: MIT
# Where the settings file goes for an installation prefix, as GNUInstallDirs
# puts SYSCONFDIR for it: /etc for /usr, PREFIX/etc for any other. Used when
# the build is configured, for the path the programs read, and when it is
# installed, for the prefix given then (cmake --install --prefix).
function(lecport_settings_folder prefix result)
    if(prefix STREQUAL "/usr")
        set(${result} /etc PARENT_SCOPE)
    else()
        set(${result} ${prefix}/etc PARENT_SCOPE)
    endif()
endfunction()
