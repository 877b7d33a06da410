# The application bundle. The programs find each other by the bundle's layout, so the build tree
# holds that layout (build/Zozovezor.app) and `cmake --install` lays out the same one under
# <prefix>/lib/zozovezor, with the desktop entry, its icon and the `zozovezor` command around it.
#
#   Zozovezor.app/Contents/Info.plist                       identifier of the build
#   Zozovezor.app/Contents/MacOS/zozovezor-desktop          the window (and the probe beside it)
#   Zozovezor.app/Contents/Resources/viduza-dazo            engine, launcher, on-device helper
#   Zozovezor.app/Contents/Resources/cli-manual.md          the command manual
#   Zozovezor.app/Contents/Resources/runtime/               speaker runtime and its manifest
#   Zozovezor.app/Contents/Frameworks/                      our modules (build tree: -> build/Frameworks)
#   Zozovezor.app/Contents/Library/LoginItems/Dadoduvovo.app/Contents/{Info.plist,MacOS/dadoduvovo}
#   Zozovezor.app/Contents/Library/LoginItems/Vezaravadi.app/Contents/{Info.plist,MacOS/Vezaravadi}
#
# vd_bundle_variables() runs before the programs are declared; vd_bundle_layout() after them.

# The identity of the build: the bundle identifier every program of it reads from Info.plist,
# and whose profile the engine reads when no --config is given.
set(VD_BUNDLE_IDENTIFIER "com.vidazir.zozovezor.prd" CACHE STRING "Application identifier of this build")
# The oldest system (C library version) the bundle's programs run on: the updater refuses a
# release on an older one. By default the build machine's.
execute_process(COMMAND getconf GNU_LIBC_VERSION OUTPUT_VARIABLE vd_libc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
string(REGEX MATCH "[0-9]+\\.[0-9]+(\\.[0-9]+)?" vd_libc "${vd_libc}")
set(VD_MINIMUM_SYSTEM_VERSION "${vd_libc}" CACHE STRING "Oldest C library version the bundle runs on (Info.plist LSMinimumSystemVersion)")
set(VD_BUNDLE_DIR ${PROJECT_BINARY_DIR}/Zozovezor.app)
set(VD_BUNDLE_INSTALL_DIR lib/zozovezor/Zozovezor.app)
set(VD_AGENT_BUNDLE Contents/Library/LoginItems/Dadoduvovo.app)
set(VD_STARTER_BUNDLE Contents/Library/LoginItems/Vezaravadi.app)

# The link scheme of the identifier, by the desktop's own rule (desktop/src/shell/deep_links.cpp).
function(vd_link_scheme identifier out)
  set(prefix "com.vuradizozez.viduza-dazo.desktop.")
  string(LENGTH "${prefix}" prefix_length)
  string(FIND "${identifier}" "${prefix}" at)
  if(identifier STREQUAL "com.vidazir.zozovezor.prd")
    set(scheme "zozovezor-prd")
  elseif(at EQUAL 0)
    string(SUBSTRING "${identifier}" ${prefix_length} -1 rest)
    set(scheme "zozovezor-${rest}")
  else()
    set(scheme "zozovezor")
  endif()
  set(${out} ${scheme} PARENT_SCOPE)
endfunction()

# A relative symbolic link `link` -> `target` (both absolute paths in the build tree), made at
# configure time; whatever stood at `link` before (a program or folder of an older layout) goes.
function(vd_bundle_link target link)
  get_filename_component(folder "${link}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  file(RELATIVE_PATH relative "${folder}" "${target}")
  if(IS_SYMLINK "${link}")
    file(READ_SYMLINK "${link}" current)
    if(current STREQUAL relative)
      return()
    endif()
  endif()
  if(IS_SYMLINK "${link}" OR EXISTS "${link}")
    file(REMOVE_RECURSE "${link}")
  endif()
  file(CREATE_LINK "${relative}" "${link}" SYMBOLIC)
endfunction()

function(vd_bundle_layout)
  set(contents ${VD_BUNDLE_DIR}/Contents)
  set(resources ${contents}/Resources)

  # --- the build tree ---------------------------------------------------------------------------
  # The environment label of the build, as the agent's menu shows it (production shows none).
  set(VD_BUNDLE_ENVIRONMENT prd)
  if(VD_DESKTOP_AUTH_ENVIRONMENT STREQUAL "staging")
    set(VD_BUNDLE_ENVIRONMENT stg)
  elseif(VD_DESKTOP_AUTH_ENVIRONMENT STREQUAL "local")
    set(VD_BUNDLE_ENVIRONMENT local)
  endif()
  # One property list for the application and each login item, with the build identity the
  # updater compares (engine/src/build_info) and the oldest C library the programs run on.
  get_property(VD_PLIST_REVISION GLOBAL PROPERTY VD_PLIST_REVISION)
  get_property(VD_PLIST_IDENTITY GLOBAL PROPERTY VD_PLIST_IDENTITY)
  set(VD_PLIST_IDENTIFIER ${VD_BUNDLE_IDENTIFIER})
  set(VD_PLIST_NAME Zozovezor)
  set(VD_PLIST_EXECUTABLE zozovezor-desktop)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/Info.plist.in ${contents}/Info.plist @ONLY)
  # The login starter starts only from a bundle whose identifier is the application's + ".login".
  set(VD_PLIST_IDENTIFIER ${VD_BUNDLE_IDENTIFIER}.login)
  set(VD_PLIST_NAME Vezaravadi)
  set(VD_PLIST_EXECUTABLE Vezaravadi)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/Info.plist.in ${VD_BUNDLE_DIR}/${VD_STARTER_BUNDLE}/Contents/Info.plist @ONLY)
  set(VD_PLIST_IDENTIFIER ${VD_BUNDLE_IDENTIFIER}.agent)
  set(VD_PLIST_NAME Dadoduvovo)
  set(VD_PLIST_EXECUTABLE dadoduvovo)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/Info.plist.in ${VD_BUNDLE_DIR}/${VD_AGENT_BUNDLE}/Contents/Info.plist @ONLY)
  # The command manual the desktop opens, beside the engine.
  configure_file(${PROJECT_SOURCE_DIR}/engine/docs/manual.md ${resources}/cli-manual.md COPYONLY)
  # The updater accepts only hardened programs: immediate binding with read-only relocations.
  foreach(program zozovezor-desktop zozovezor-desktop-probe viduza-dazo viduza-dazo-launcher viduza-dazo-apple-models
                  dadoduvovo Vezaravadi)
    target_link_options(${program} PRIVATE -Wl,-z,relro,-z,now,-z,noexecstack)
  endforeach()
  set_target_properties(zozovezor-desktop zozovezor-desktop-probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${contents}/MacOS)
  set_target_properties(viduza-dazo viduza-dazo-launcher viduza-dazo-apple-models PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${resources})
  set_target_properties(dadoduvovo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VD_BUNDLE_DIR}/${VD_AGENT_BUNDLE}/Contents/MacOS)
  set_target_properties(Vezaravadi PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${VD_BUNDLE_DIR}/${VD_STARTER_BUNDLE}/Contents/MacOS)
  file(COPY ${PROJECT_SOURCE_DIR}/agent/resources/menubar-recording.svg ${PROJECT_SOURCE_DIR}/agent/resources/menubar-paused.svg
    DESTINATION ${VD_BUNDLE_DIR}/${VD_AGENT_BUNDLE}/Contents/Resources)
  vd_bundle_link(${PROJECT_BINARY_DIR}/Frameworks ${contents}/Frameworks)
  # The places the programs were built at before, kept for scripts, tests and habits.
  vd_bundle_link(${resources}/viduza-dazo ${PROJECT_BINARY_DIR}/engine/viduza-dazo)
  vd_bundle_link(${resources}/viduza-dazo-launcher ${PROJECT_BINARY_DIR}/launcher/viduza-dazo-launcher)
  vd_bundle_link(${resources}/viduza-dazo-apple-models ${PROJECT_BINARY_DIR}/on-device-models/viduza-dazo-apple-models)
  vd_bundle_link(${VD_BUNDLE_DIR}/${VD_AGENT_BUNDLE}/Contents/MacOS/dadoduvovo ${PROJECT_BINARY_DIR}/agent/dadoduvovo)
  vd_bundle_link(${VD_BUNDLE_DIR}/${VD_STARTER_BUNDLE}/Contents/MacOS/Vezaravadi ${PROJECT_BINARY_DIR}/login/Vezaravadi)
  vd_bundle_link(${contents}/MacOS/zozovezor-desktop ${PROJECT_BINARY_DIR}/desktop/bin/zozovezor-desktop)
  vd_bundle_link(${contents}/MacOS/zozovezor-desktop-probe ${PROJECT_BINARY_DIR}/desktop/bin/zozovezor-desktop-probe)
  vd_bundle_link(${resources} ${PROJECT_BINARY_DIR}/desktop/Resources)

  # The speaker runtime: the checkout's workers and models with the manifest the engine checks.
  file(GLOB runtime_inputs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/workers/speaker/*.py
    ${PROJECT_SOURCE_DIR}/.models/community-1/* ${PROJECT_SOURCE_DIR}/.models/mfcc-stats-1/*)
  set(manifest ${resources}/runtime/runtime-manifest.json)
  add_custom_command(OUTPUT ${manifest}
    COMMAND ${CMAKE_COMMAND} -DVD_SOURCE_DIR=${PROJECT_SOURCE_DIR} -DVD_RUNTIME_DIR=${resources}/runtime
      -P ${PROJECT_SOURCE_DIR}/cmake/vd_runtime.cmake
    DEPENDS ${runtime_inputs} ${PROJECT_SOURCE_DIR}/cmake/vd_runtime.cmake
    COMMENT "Laying out the speaker runtime"
    VERBATIM)
  add_custom_target(speaker-runtime ALL DEPENDS ${manifest})

  # The icon in the sizes the menus ask for; PNGs only where rsvg-convert is there to make them.
  set(icon_svg ${PROJECT_SOURCE_DIR}/desktop/packaging/com.vidazir.zozovezor.prd.svg)
  find_program(VD_RSVG_CONVERT rsvg-convert)
  set(icon_pngs)
  set(VD_ICON_SIZES 16 24 32 48 64 128 256 512)
  if(VD_RSVG_CONVERT)
    foreach(size IN LISTS VD_ICON_SIZES)
      set(png ${PROJECT_BINARY_DIR}/packaging/icons/${size}x${size}/${VD_BUNDLE_IDENTIFIER}.png)
      add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging/icons/${size}x${size}
        COMMAND ${VD_RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${icon_svg}
        DEPENDS ${icon_svg} VERBATIM)
      list(APPEND icon_pngs ${png})
    endforeach()
  endif()
  add_custom_target(desktop-icons ALL DEPENDS ${icon_pngs})

  # Everything the bundle needs, and nothing else: `./scripts/build desktop-bundle`.
  get_property(modules GLOBAL PROPERTY VD_MODULES)
  add_custom_target(desktop-bundle)
  add_dependencies(desktop-bundle zozovezor-desktop zozovezor-desktop-probe viduza-dazo viduza-dazo-launcher
    viduza-dazo-apple-models dadoduvovo Vezaravadi speaker-runtime desktop-icons ${modules})

  # --- the installed bundle ---------------------------------------------------------------------
  set(dest ${VD_BUNDLE_INSTALL_DIR}/Contents)
  install(FILES ${contents}/Info.plist DESTINATION ${dest})
  install(TARGETS zozovezor-desktop RUNTIME DESTINATION ${dest}/MacOS)
  install(TARGETS viduza-dazo viduza-dazo-launcher viduza-dazo-apple-models RUNTIME DESTINATION ${dest}/Resources)
  install(FILES ${resources}/cli-manual.md DESTINATION ${dest}/Resources)
  install(DIRECTORY ${resources}/runtime DESTINATION ${dest}/Resources USE_SOURCE_PERMISSIONS)
  install(TARGETS dadoduvovo RUNTIME DESTINATION ${VD_BUNDLE_INSTALL_DIR}/${VD_AGENT_BUNDLE}/Contents/MacOS)
  install(FILES ${VD_BUNDLE_DIR}/${VD_AGENT_BUNDLE}/Contents/Info.plist DESTINATION ${VD_BUNDLE_INSTALL_DIR}/${VD_AGENT_BUNDLE}/Contents)
  install(FILES ${PROJECT_SOURCE_DIR}/agent/resources/menubar-recording.svg
    ${PROJECT_SOURCE_DIR}/agent/resources/menubar-paused.svg
    DESTINATION ${VD_BUNDLE_INSTALL_DIR}/${VD_AGENT_BUNDLE}/Contents/Resources)
  install(TARGETS Vezaravadi RUNTIME DESTINATION ${VD_BUNDLE_INSTALL_DIR}/${VD_STARTER_BUNDLE}/Contents/MacOS)
  install(FILES ${VD_BUNDLE_DIR}/${VD_STARTER_BUNDLE}/Contents/Info.plist
    DESTINATION ${VD_BUNDLE_INSTALL_DIR}/${VD_STARTER_BUNDLE}/Contents)

  # `zozovezor` on PATH: the bundle's launcher, which runs the engine in the build's profile.
  set(command_link ${PROJECT_BINARY_DIR}/packaging/bin/zozovezor)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging/bin)
  file(CREATE_LINK ../${VD_BUNDLE_INSTALL_DIR}/Contents/Resources/viduza-dazo-launcher ${command_link} SYMBOLIC)
  install(FILES ${command_link} DESTINATION bin)

  # The icon, and the desktop entry with the installed program in its Exec line (written at
  # install time, when the prefix is known).
  install(FILES ${icon_svg} DESTINATION share/icons/hicolor/scalable/apps RENAME ${VD_BUNDLE_IDENTIFIER}.svg)
  set(outside bin share/applications share/icons/hicolor/scalable/apps)
  foreach(png IN LISTS icon_pngs)
    get_filename_component(size_folder ${png} DIRECTORY)
    get_filename_component(size_folder ${size_folder} NAME)
    install(FILES ${png} DESTINATION share/icons/hicolor/${size_folder}/apps)
    list(APPEND outside share/icons/hicolor/${size_folder}/apps)
  endforeach()
  # The folders outside the bundle that the install writes into, for the record of the folders
  # it made (vd_bundle_install_start).
  set_property(GLOBAL APPEND PROPERTY VD_INSTALL_FOLDERS ${outside})
  vd_link_scheme("${VD_BUNDLE_IDENTIFIER}" scheme)
  install(CODE "
    set(VD_ENTRY_TEMPLATE \"${PROJECT_SOURCE_DIR}/desktop/packaging/com.vidazir.zozovezor.prd.desktop\")
    set(VD_ENTRY_OUTPUT \"${PROJECT_BINARY_DIR}/packaging/${VD_BUNDLE_IDENTIFIER}.desktop\")
    set(VD_BUNDLE_IDENTIFIER \"${VD_BUNDLE_IDENTIFIER}\")
    set(VD_LINK_SCHEME \"${scheme}\")
    set(VD_DESKTOP_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${dest}/MacOS/zozovezor-desktop\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/vd_desktop_entry.cmake\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/applications\" TYPE FILE FILES \"\${VD_ENTRY_OUTPUT}\")
  ")
endfunction()

# First of all install steps: which folders the install may make exist already. The folders are
# those the install writes into and every folder above them up to the prefix, listed at configure
# time (vd_bundle_install_record) in packaging/install-folders.txt; a folder an earlier install
# over the same prefix made (a line ending in "/" of its record) still counts as made by the
# install. The record step lists the others, once they exist, so that scripts/uninstall removes
# them when they are empty again, and never a folder that was there before.
function(vd_bundle_install_start)
  install(CODE "
    string(REGEX REPLACE \"/+$\" \"\" vd_root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    file(STRINGS \"${PROJECT_BINARY_DIR}/packaging/install-folders.txt\" vd_install_folders)
    set(vd_made_before \"\")
    if(EXISTS \"\${vd_root}/lib/zozovezor/install-manifest.txt\")
      file(STRINGS \"\${vd_root}/lib/zozovezor/install-manifest.txt\" vd_made_before REGEX \"/$\")
    endif()
    # The prefix itself, when this install (or an earlier one over it) makes it: the line \"./\".
    list(FIND vd_made_before \"./\" vd_prefix_made_before)
    set(vd_prefix_made FALSE)
    if(NOT IS_DIRECTORY \"\${vd_root}\" OR NOT vd_prefix_made_before EQUAL -1)
      set(vd_prefix_made TRUE)
    endif()
    set(vd_folders_before \"\")
    foreach(folder IN LISTS vd_install_folders)
      list(FIND vd_made_before \"\${folder}/\" made)
      if(IS_DIRECTORY \"\${vd_root}/\${folder}\" AND made EQUAL -1)
        list(APPEND vd_folders_before \"\${folder}\")
      endif()
    endforeach()
  ")
endfunction()

# Last of all install steps: the list of what this install wrote, kept in the prefix, so that
# scripts/uninstall removes exactly that.
function(vd_bundle_install_record)
  # The folders the install may make (see vd_bundle_install_start).
  get_property(outside GLOBAL PROPERTY VD_INSTALL_FOLDERS)
  set(folders lib lib/zozovezor)
  foreach(folder IN LISTS outside)
    while(NOT folder STREQUAL "")
      list(APPEND folders ${folder})
      get_filename_component(folder ${folder} DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  list(SORT folders)
  string(REPLACE ";" "\n" folders "${folders}")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/packaging/install-folders.txt CONTENT "${folders}\n")
  install(CODE "
    set(record \"lib/zozovezor/install-manifest.txt\")
    # The files are listed by their place under the prefix (without DESTDIR).
    string(REGEX REPLACE \"/+$\" \"\" base \"\${CMAKE_INSTALL_PREFIX}\")
    set(base \"\${base}/\")
    set(lines \"\${record}\")
    foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
      set(destdir \"\$ENV{DESTDIR}\")
      if(destdir)
        string(FIND \"\${file}\" \"\${destdir}\" at)
        if(at EQUAL 0)
          string(LENGTH \"\${destdir}\" length)
          string(SUBSTRING \"\${file}\" \${length} -1 file)
        endif()
      endif()
      string(FIND \"\${file}\" \"\${base}\" at)
      if(at EQUAL 0)
        string(LENGTH \"\${base}\" length)
        string(SUBSTRING \"\${file}\" \${length} -1 relative)
        list(APPEND lines \"\${relative}\")
      endif()
    endforeach()
    # The folders this install made, as lines ending in \"/\".
    foreach(folder IN LISTS vd_install_folders)
      list(FIND vd_folders_before \"\${folder}\" before)
      if(IS_DIRECTORY \"\$ENV{DESTDIR}\${base}\${folder}\" AND before EQUAL -1)
        list(APPEND lines \"\${folder}/\")
      endif()
    endforeach()
    if(vd_prefix_made)
      list(APPEND lines \"./\")
    endif()
    list(REMOVE_DUPLICATES lines)
    list(SORT lines)
    string(REPLACE \";\" \"\\n\" text \"\${lines}\")
    file(WRITE \"\$ENV{DESTDIR}\${base}\${record}\" \"\${text}\\n\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${base}\${record}\")
    message(STATUS \"Installed the list of installed files: \$ENV{DESTDIR}\${base}\${record}\")
  ")
endfunction()
