# The installed kit: `cmake --install build --prefix P` (or `make install PREFIX=P`) lays out the same
# installation root the build tree has, so that an installed program finds everything as a built one
# does, without environment variables:
#   P/bin                  programs (run-time path $ORIGIN/../Binaries)
#   P/Binaries             shared libraries (versioned, run-time path $ORIGIN), modules, XML data files
#   P/Config               the machine-wide store (class registrations, driver settings)
#   P/include/orvexgige    the public headers, in one folder
#   P/lib/pkgconfig        one <library>.pc per shared library, and QvProgramOptions.pc
#   P/lib                  libQvProgramOptions.a, the programs' command-line convention, which the
#                          examples use (with its headers QvProgramOptions.h and QvCommandLine.h)
#   P/lib/cmake/OrvexGigE  the CMake package (find_package(OrvexGigE), targets OrvexGigE::<library>)
#   P/share/man/man1       each program's manual page; P/share/bash-completion/completions its options
# The root is found from QvUtilsLib's own location (its folder is Binaries) when ORVEXGIGE_ROOT is not
# set. The Debian package (`cpack -G DEB`) installs the same tree into /opt/orvexgige.

set(QV_INSTALL_INCLUDE_DIR include/orvexgige)
# Installing builds nothing (neither does cpack): the installed targets are built first, by the
# `qv-installed` target (`make install` does it), so that an installation does not build every test.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(QV_INSTALL_CMAKE_DIR lib/cmake/OrvexGigE)
# Modules are loaded through the descriptor of the file checked (/proc/self/fd/N), so that a module's
# own $ORIGIN is no folder of the kit: the libraries it needs that are not loaded yet are found through
# the program's run-time path, which the loader searches for a module's needs only when both are
# DT_RPATH entries, not DT_RUNPATH ones.
add_link_options(LINKER:--disable-new-dtags)
set(QV_INSTALL_PKGCONFIG_DIR lib/pkgconfig)

# Everything that is built for the tests alone: test programs and fuzz targets go by their names, the
# test modules and helper programs below by name.
set(QV_TEST_ONLY_TARGETS QvComTestServer QvComTestPlain QvDriverTestModule QvCamTestModule clserloop clserfail
    clsernoclose qv-display-check qv-display-control-check qv-stream-rival)

# qv_install_excluded(<target> <variable>): whether <target> stays out of the installation.
function(qv_install_excluded target variable)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
  if(target MATCHES "(_tests|_fuzz)$" OR target IN_LIST QV_TEST_ONLY_TARGETS OR excluded
     OR source_dir MATCHES "^${PROJECT_SOURCE_DIR}/(bench|tests)(/|$)" OR source_dir MATCHES "/bench$")
    set(${variable} TRUE PARENT_SCOPE)
  else()
    set(${variable} FALSE PARENT_SCOPE)
  endif()
endfunction()

# qv_interface_walk(<target> <includes variable> <libraries variable> <qt variable>): what a user of
# <target> needs, followed through its public link items: the tree's include folders, the kit's shared
# libraries it links (not further: their own needs come with them) and whether Qt's widgets are among them.
function(qv_interface_walk target includes_var libraries_var qt_var)
  set(includes "")
  set(libraries "")
  set(qt FALSE)
  set(pending ${target})
  set(seen "")
  while(pending)
    list(POP_FRONT pending item)
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(item MATCHES "^Qt6::")
      set(qt TRUE)
      continue()
    endif()
    if(NOT TARGET ${item})
      continue()
    endif()
    get_target_property(imported ${item} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${item} TYPE)
    if(NOT item STREQUAL target AND type STREQUAL "SHARED_LIBRARY")
      list(APPEND libraries ${item})
      continue()
    endif()
    get_target_property(dirs ${item} INTERFACE_INCLUDE_DIRECTORIES)
    foreach(dir ${dirs})
      if(dir MATCHES "^${PROJECT_SOURCE_DIR}/")
        list(APPEND includes ${dir})
      endif()
    endforeach()
    get_target_property(links ${item} INTERFACE_LINK_LIBRARIES)
    foreach(link ${links})
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(link MATCHES "^[A-Za-z0-9_:]+$")
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES includes)
  list(REMOVE_DUPLICATES libraries)
  set(${includes_var} ${includes} PARENT_SCOPE)
  set(${libraries_var} ${libraries} PARENT_SCOPE)
  set(${qt_var} ${qt} PARENT_SCOPE)
endfunction()

# qv_add_install_rules(): called once, after every target is defined. Gives the shared libraries their
# version and soname, the installed files their run-time paths, and writes the install rules, the
# pkg-config files and the CMake package.
function(qv_add_install_rules)
  qv_collect_targets(targets ${PROJECT_SOURCE_DIR})
  set(programs "")
  set(libraries "")
  set(modules "")
  set(own_modules "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      # Every shared library, installed or not, carries the kit's version: lib<name>.so.<major> is the
      # soname, the file lib<name>.so.<version>.
      set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
    endif()
    qv_install_excluded(${target} excluded)
    if(excluded)
      continue()
    endif()
    if(type STREQUAL "EXECUTABLE")
      list(APPEND programs ${target})
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../Binaries")
    elseif(type STREQUAL "SHARED_LIBRARY")
      list(APPEND libraries ${target})
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    elseif(type STREQUAL "MODULE_LIBRARY")
      # A module built into a folder of its own (the GStreamer plug-in) is installed by its own rule,
      # with the run-time path to Binaries that it sets itself.
      get_target_property(output ${target} LIBRARY_OUTPUT_DIRECTORY)
      if(output AND NOT output STREQUAL QV_BINARIES_DIR)
        list(APPEND own_modules ${target})
        continue()
      endif()
      list(APPEND modules ${target})
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY QV_INSTALLED_LIBRARIES ${libraries})
  # Each program's manual page and bash completion, made from its --help and --version
  # (tools/make-program-docs) into share/ of the build tree, where man and bash-completion find them
  # beside bin/ as they do in an installation. Not in the sanitizer builds, whose programs are not
  # installed.
  set(program_docs "")
  if(Python3_FOUND AND NOT CMAKE_BUILD_TYPE MATCHES "^(asan|tsan)$")
    foreach(program ${programs})
      set(man ${CMAKE_BINARY_DIR}/share/man/man1/${program}.1)
      set(completion ${CMAKE_BINARY_DIR}/share/bash-completion/completions/${program})
      add_custom_command(OUTPUT ${man} ${completion}
        COMMAND ${QV_PYTHON} ${PROJECT_SOURCE_DIR}/tools/make-program-docs $<TARGET_FILE:${program}> ${man}
                ${completion}
        DEPENDS ${program} ${PROJECT_SOURCE_DIR}/tools/make-program-docs
        COMMENT "Manual page and completion of ${program}" VERBATIM)
      list(APPEND program_docs ${man} ${completion})
      install(FILES ${man} DESTINATION share/man/man1 COMPONENT Runtime)
      install(FILES ${completion} DESTINATION share/bash-completion/completions COMPONENT Runtime)
    endforeach()
    add_custom_target(qv-program-docs ALL DEPENDS ${program_docs})
  endif()
  # What an installation needs built, without the tests: `cmake --build build --target qv-installed`.
  add_custom_target(qv-installed DEPENDS ${programs} ${libraries} ${modules} ${own_modules})
  if(TARGET qv-program-docs)
    add_dependencies(qv-installed qv-program-docs)
  endif()

  install(TARGETS ${programs} RUNTIME DESTINATION bin COMPONENT Runtime)
  install(TARGETS ${libraries} LIBRARY DESTINATION Binaries COMPONENT Runtime NAMELINK_COMPONENT Runtime)
  install(TARGETS ${modules} LIBRARY DESTINATION Binaries COMPONENT Runtime)
  get_property(data GLOBAL PROPERTY QV_DATA_FILES)
  install(FILES ${data} DESTINATION Binaries COMPONENT Runtime)
  # The machine-wide store, for an installation in place; a package ships no empty folder: its set-up
  # makes Config when it registers the components, and an administrator's driver settings go there.
  install(CODE "
    if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
      file(MAKE_DIRECTORY \"\${CMAKE_INSTALL_PREFIX}/Config\")
    endif()" COMPONENT Runtime)
  # The Python package of the automation layer, next to the library it loads, and the example scripts.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/libraries/automation/python/qvauto DESTINATION Binaries
          COMPONENT Runtime FILES_MATCHING PATTERN "*.py")
  install(FILES ${QV_BINARIES_DIR}/qvauto/_version.py DESTINATION Binaries/qvauto COMPONENT Runtime)
  if(EXISTS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/scripts)
    install(DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/scripts DESTINATION bin COMPONENT Runtime
            USE_SOURCE_PERMISSIONS)
  endif()

  # The public headers of every installed library and of what its interface names, in one folder.
  set(include_dirs "")
  set(config_targets "")
  foreach(library ${libraries})
    qv_interface_walk(${library} dirs needs qt)
    list(APPEND include_dirs ${dirs})
    list(TRANSFORM needs PREPEND "OrvexGigE::")
    set(requires ${needs})
    list(TRANSFORM requires REPLACE "^OrvexGigE::" "")
    set(pc_requires ${requires})
    set(link Threads::Threads ${needs})
    if(qt)
      list(APPEND pc_requires Qt6Widgets)
      list(APPEND link Qt6::Widgets)
      string(APPEND config_targets "set(_qv_needs_qt TRUE)\n")
    endif()
    list(JOIN pc_requires " " pc_requires)
    set(name ${library})
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/install/pkgconfig/${library}.pc CONTENT
"prefix=\${pcfiledir}/../..
includedir=\${prefix}/${QV_INSTALL_INCLUDE_DIR}
libdir=\${prefix}/Binaries

Name: ${library}
Description: OrvexGigE kit library ${library}
Version: ${PROJECT_VERSION}
Requires: ${pc_requires}
Libs: -L\${libdir} -Wl,-rpath,\${libdir} -l$<TARGET_LINKER_FILE_BASE_NAME:${library}>
Cflags: -I\${includedir}
")
    install(FILES ${CMAKE_BINARY_DIR}/install/pkgconfig/${library}.pc DESTINATION ${QV_INSTALL_PKGCONFIG_DIR}
            COMPONENT Development)
    list(JOIN link ";" link)
    string(APPEND config_targets
      "_qv_library(${library} \"$<TARGET_FILE_NAME:${library}>\" \"$<TARGET_SONAME_FILE_NAME:${library}>\" \"${link}\")\n")
  endforeach()
  list(REMOVE_DUPLICATES include_dirs)
  foreach(dir ${include_dirs})
    install(DIRECTORY ${dir}/ DESTINATION ${QV_INSTALL_INCLUDE_DIR} COMPONENT Development)
  endforeach()

  # The command-line convention of the kit's programs and the parsing of their option values, which the
  # examples are written with: a program built from an example against the installation links it like a
  # library of the kit (pkg-config QvProgramOptions, OrvexGigE::QvProgramOptions). A static library
  # (the programs link it so), its option values read pixel type names of QvImgLib.
  if(TARGET QvProgramOptions)
    install(TARGETS QvProgramOptions ARCHIVE DESTINATION lib COMPONENT Development)
    get_target_property(options_includes QvProgramOptions INTERFACE_INCLUDE_DIRECTORIES)
    foreach(dir ${options_includes})
      install(DIRECTORY ${dir}/ DESTINATION ${QV_INSTALL_INCLUDE_DIR} COMPONENT Development)
    endforeach()
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/install/pkgconfig/QvProgramOptions.pc CONTENT
"prefix=\${pcfiledir}/../..
includedir=\${prefix}/${QV_INSTALL_INCLUDE_DIR}
libdir=\${prefix}/lib

Name: QvProgramOptions
Description: OrvexGigE kit: the command-line convention of its programs and examples (static)
Version: ${PROJECT_VERSION}
Requires: QvImgLib
Libs: \${libdir}/$<TARGET_FILE_NAME:QvProgramOptions>
Cflags: -I\${includedir}
")
    install(FILES ${CMAKE_BINARY_DIR}/install/pkgconfig/QvProgramOptions.pc
            DESTINATION ${QV_INSTALL_PKGCONFIG_DIR} COMPONENT Development)
    string(APPEND config_targets
      "_qv_static_library(QvProgramOptions \"$<TARGET_FILE_NAME:QvProgramOptions>\" \"OrvexGigE::QvImgLib\")\n")
  endif()

  # The flat functions of each library and module against its committed list, and the flat functions
  # that the public headers declare against the lists.
  set(files "")
  foreach(target ${libraries} ${modules} ${own_modules})
    list(APPEND files "$<TARGET_FILE:${target}>")
  endforeach()
  add_test(NAME Install.ExportedFlatFunctions
    COMMAND ${PROJECT_SOURCE_DIR}/tests/install/check-exports --headers ${include_dirs} --
            ${CMAKE_NM} ${PROJECT_SOURCE_DIR}/tests/install/exports ${files})
  # The installation of this build into a scratch prefix, its consumers and its Debian package, against
  # simulated devices on 127.123.8.1-10; it runs qv-grab, so it needs the examples.
  if(TARGET qv-grab AND TARGET qv-simdevice)
    add_test(NAME Install.InstalledKit
      COMMAND ${PROJECT_SOURCE_DIR}/tests/install/check-install ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR}
              127.123.8.)
    set_tests_properties(Install.InstalledKit PROPERTIES TIMEOUT 600)
  endif()

  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/install/OrvexGigETargets.cmake CONTENT
"# The kit's shared libraries as imported targets (written by cmake/QvInstall.cmake).
${config_targets}")
  include(CMakePackageConfigHelpers)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/OrvexGigEConfig.cmake.in
                 ${CMAKE_BINARY_DIR}/install/OrvexGigEConfig.cmake @ONLY)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/OrvexGigEConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/install/OrvexGigEConfig.cmake
                ${CMAKE_BINARY_DIR}/install/OrvexGigEConfigVersion.cmake
                ${CMAKE_BINARY_DIR}/install/OrvexGigETargets.cmake
          DESTINATION ${QV_INSTALL_CMAKE_DIR} COMPONENT Development)

  # What Debian asks of every package, outside its root (CPack stages it with DESTDIR): its copyright
  # file and changelog, and the lintian override for its place in /opt. The package names no folder to
  # the loader's cache: its programs and modules find the kit's libraries through their run-time paths
  # ($ORIGIN). A program later given capabilities runs in secure execution, where the loader ignores those
  # paths; whoever gives them adds Binaries to the cache (docs/install.md).
  configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${CMAKE_BINARY_DIR}/install/debian/changelog @ONLY)
  install(CODE "
    if(NOT \"\$ENV{DESTDIR}\" STREQUAL \"\")
      set(staged \"\$ENV{DESTDIR}\")
      set(doc \"\${staged}/usr/share/doc/orvexgige\")
      file(MAKE_DIRECTORY \"\${doc}\" \"\${staged}/usr/share/lintian/overrides\")
      file(COPY_FILE \"${PROJECT_SOURCE_DIR}/cmake/debian/copyright\" \"\${doc}/copyright\")
      file(COPY_FILE \"${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides\"
           \"\${staged}/usr/share/lintian/overrides/orvexgige\")
      execute_process(COMMAND gzip -9nc \"${CMAKE_BINARY_DIR}/install/debian/changelog\"
                      OUTPUT_FILE \"\${doc}/changelog.gz\" RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR \"gzip could not compress the package's changelog\")
      endif()
      # Whatever the umask of the one who makes the package.
      file(CHMOD_RECURSE \"\${staged}/usr\"
           FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
           DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                 WORLD_EXECUTE)
    endif()" COMPONENT Runtime)

  # The class registrations of the installed components go into the installed Config: the registry
  # holds their paths, which are only known for an installation in place (no DESTDIR). A package
  # registers them when it is set up (cmake/debian/postinst).
  get_property(components GLOBAL PROPERTY QV_COMPONENTS)
  set(registered "")
  foreach(component ${components})
    if(component IN_LIST modules)
      list(APPEND registered "$<TARGET_FILE_NAME:${component}>")
    endif()
  endforeach()
  if(NOT TARGET qv-regsvr)
    set(registered "")
  endif()
  set(QV_REGISTERED_MODULES ${registered} PARENT_SCOPE)
  if(TARGET qv-regsvr AND registered)
    install(CODE "
      if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
        foreach(module ${registered})
          execute_process(COMMAND \${CMAKE_COMMAND} -E env ORVEXGIGE_ROOT=\${CMAKE_INSTALL_PREFIX}
                                  \${CMAKE_INSTALL_PREFIX}/bin/qv-regsvr \${module}
                          OUTPUT_QUIET RESULT_VARIABLE status)
          if(NOT status EQUAL 0)
            message(WARNING \"qv-regsvr could not register \${module} in \${CMAKE_INSTALL_PREFIX}/Config\")
          endif()
        endforeach()
      endif()" COMPONENT Runtime)
  endif()
endfunction()

# qv_add_package(): `cpack -G DEB` in the build folder makes the Debian package of the installation, rooted
# in /opt/orvexgige. Its run-time dependencies are read from the installed files (dpkg-shlibdeps). The
# capabilities the driver engines need are not set by the package (docs/install.md says which and how).
# Setting it up registers the automation components in /opt/orvexgige/Config, where every user reads them
# (the loader's cache is left alone: run-time paths serve). Removing it withdraws the registrations, and
# purging it removes the registry the set-up wrote. The maintainer scripts work below $DPKG_ROOT, so that
# the package also installs into a scratch root (dpkg --root DIR --force-script-chrootless).
function(qv_add_package)
  set(CPACK_PACKAGE_NAME orvexgige)
  set(CPACK_PACKAGE_VENDOR "OrvexGigE")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Kit and viewer for GigE cameras")
  # Lines of at most 80 columns as the control file shows them (one space before each); "." separates
  # paragraphs.
  set(CPACK_PACKAGE_DESCRIPTION
"C++ kit and viewer for industrial cameras that send video over Gigabit
Ethernet: find devices, give them addresses, connect, configure the device
and the camera, receive image streams with packet resends, convert pixels,
display, save stills and movies.
.
The package holds the kit's shared libraries, camera, driver and automation
modules, the application OrvexGigE, the command-line programs and a
simulated device, the GStreamer source element, Python automation scripts,
and the headers, pkg-config files and CMake package to build programs
against the kit. It installs as one folder, /opt/orvexgige.")
  set(CPACK_PACKAGE_CONTACT "OrvexGigE maintainers <maintainers@orvexgige.org>")
  set(CPACK_PACKAGING_INSTALL_PREFIX /opt/orvexgige)
  # Staged with DESTDIR, so that the install step sees the final prefix and registers nothing.
  set(CPACK_SET_DESTDIR ON)
  set(CPACK_INSTALL_PREFIX /opt/orvexgige)
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The scripts in bin/scripts; the libraries' own dependencies are appended by dpkg-shlibdeps.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS python3)
  # The kit's own libraries are found in the package by their run-time paths ($ORIGIN).
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
  # Symbol tables go: the package's files are stripped as they are staged.
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
  # The Installed-Size field in dpkg's measure of the unpacked files (cmake/debian/installed-size.cmake).
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian/installed-size.cmake)
  set(register "")
  set(unregister "")
  foreach(module ${QV_REGISTERED_MODULES})
    string(APPEND register "  ORVEXGIGE_ROOT=\"$root\" \"$root/bin/qv-regsvr\" ${module} >/dev/null ||\n"
                           "    echo \"orvexgige: ${module} not registered\" >&2\n")
    string(APPEND unregister "  ORVEXGIGE_ROOT=\"$root\" \"$root/bin/qv-regsvr\" -u ${module} >/dev/null 2>&1 || true\n")
  endforeach()
  set(scripts ${CMAKE_BINARY_DIR}/install/debian)
  set(executable FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                 WORLD_EXECUTE)
  file(GENERATE OUTPUT ${scripts}/postinst CONTENT
"#!/bin/sh
# Registers the kit's automation components in its machine-wide store.
set -e
root=\"$DPKG_ROOT/opt/orvexgige\"
if [ \"$1\" = configure ]; then
${register}fi
" ${executable})
  file(GENERATE OUTPUT ${scripts}/prerm CONTENT
"#!/bin/sh
# Withdraws the registrations of the kit's automation components, and drops what Python compiled of the
# automation package.
set -e
root=\"$DPKG_ROOT/opt/orvexgige\"
if [ \"$1\" = remove ] || [ \"$1\" = upgrade ] || [ \"$1\" = deconfigure ]; then
${unregister}fi
rm -rf \"$root/Binaries/qvauto/__pycache__\"
" ${executable})
  file(GENERATE OUTPUT ${scripts}/postrm CONTENT
"#!/bin/sh
# Purging removes the class registry the set-up wrote (with its lock and any copy the store kept of a
# corrupt one); driver settings of Config/Services are the administrator's and stay.
set -e
root=\"$DPKG_ROOT/opt/orvexgige\"
if [ \"$1\" = purge ]; then
  rm -rf \"$root/Config/Classes\"
  rmdir \"$root/Config\" \"$root\" 2>/dev/null || true
fi
" ${executable})
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${scripts}/postinst ${scripts}/prerm ${scripts}/postrm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  include(CPack)
endfunction()
