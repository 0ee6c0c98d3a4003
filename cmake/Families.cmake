# The folders compiled together: each family below is one library (kx_NAME)
# and one test program (kx_NAME_test), as a family of small tables is one
# library in osquery. A folder keeps its own CMakeLists.txt and its target
# name, which becomes an alias of the family's. A path names its folder and
# every folder below it, a path ending in "/" that folder alone; the longest
# match wins. A folder in no family stays a library of its own.
#
# Families depend on one another without a circle (base at the bottom, cli at
# the top); a folder that would close one stays outside, or joins the family
# it depends on.
set(KX_FAMILIES
  # The build-time generators' libraries (spdxkey for the licence tables) are
  # here or in a family apart (luaplugin), below what they generate for.
  "base internal/license/spdxkey/ internal/common/ internal/cryptolib/ internal/dynlib/ internal/archivelib/ internal/sqlitelib/
        internal/strutils/ internal/logger/ pkg/logiface/ internal/properties/ internal/stagingdir/
        internal/termination/ internal/packageurl/ internal/exclusions/ internal/dirwalk/ internal/dockerfile/
        internal/fileutils internal/gobuildinfo/ internal/rustdeps/ internal/config/ pkg/sbomclient/
        internal/analyzers/packageCollectors/nesting/ internal/analyzers/packageCollectors/jsonfields/"
  "windows internal/windows"
  # What the collectors and the artifacts share: the analyzer and artifact
  # interfaces, the findings, licences and the document encoder.
  "model internal/artifacts/ internal/analyzers/ internal/findings internal/license internal/sbomencoder
         internal/postprocess/ internal/findingFactory/ internal/systeminfo/"
  "artifacts internal/artifacts"
  "filescanners internal/analyzers/filescanners"
  "oscollectors internal/analyzers/packageCollectors/os internal/rpmdb/ internal/rhelstatus/ internal/ubuntuprostatus/"
  "langcollectors internal/analyzers/packageCollectors/proglang"
  "binarycollectors internal/analyzers/packageCollectors/binaries"
  "vulncollectors internal/analyzers/vulnCollectors"
  # The Lua runtime, then the built-in plug-in tree and its test runner.
  "luaplugin internal/luaplugin/plugin internal/luaplugin/loader"
  "plugins internal/luaplugin/ internal/luaplugin/luatest"
  "scan internal/analyzers/registry/ internal/artifactFactory/ internal/core/coreV1/ internal/sbomclient/clientv1/
        pkg/sbomclientFactory/"
  "cli internal/cli"
  # The cloud client stack: its core, the credential providers, the instance
  # metadata client and each service client.
  "wexby wexby"
  "zel zel-sdk-v2/zel zel-sdk-v2/internal"
  "zel_credentials zel-sdk-v2/credentials"
  "zel_feature zel-sdk-v2/feature"
  "zel_quillanscan zel-sdk-v2/service/quillanscan"
  "zel_signin zel-sdk-v2/service/signin"
  "zel_sso zel-sdk-v2/service/sso"
  "zel_ssooidc zel-sdk-v2/service/ssooidc"
  "zel_vqt zel-sdk-v2/service/vqt")

# What each family's code uses outside the family, named here and nowhere
# else: a family by its name (its library kx_NAME), anything else by its
# target. A folder of a family names no DEPS of its own in kx_library (its
# tests still name theirs in kx_test).
set(KX_FAMILY_DEPS
  "base nlohmann_json::nlohmann_json pugixml::pugixml fmt::fmt Threads::Threads dl PkgConfig::RE2 ZLIB::ZLIB
        kx_archive_headers kx_crypto_headers kx_sqlite_headers"
  "windows base"
  "model base windows Threads::Threads PkgConfig::RE2 pugixml::pugixml"
  "artifacts model base windows wexby zel_feature kx_zel_sdk_v2_config nlohmann_json::nlohmann_json ZLIB::ZLIB
             PkgConfig::ZSTD PkgConfig::RE2 PkgConfig::LIBARCHIVE"
  "filescanners model base langcollectors PkgConfig::RE2"
  "oscollectors model base artifacts windows PkgConfig::RE2 nlohmann_json::nlohmann_json Threads::Threads"
  "langcollectors model base artifacts PkgConfig::TOMLPP pugixml::pugixml PkgConfig::RE2 PkgConfig::LIBARCHIVE
                  yaml-cpp ZLIB::ZLIB"
  "binarycollectors langcollectors model base PkgConfig::RE2"
  "vulncollectors model base PkgConfig::RE2"
  "luaplugin base model windows PkgConfig::LUA51 PkgConfig::RE2 PkgConfig::LIBARCHIVE nlohmann_json::nlohmann_json
             EXPAT::EXPAT"
  "plugins model luaplugin base artifacts PkgConfig::RE2"
  "scan model binarycollectors oscollectors filescanners langcollectors vulncollectors base artifacts plugins
        Threads::Threads kx_pkg_quillanscanclient"
  "cli base model scan plugins luaplugin"
  "wexby base EXPAT::EXPAT Threads::Threads ZLIB::ZLIB kx_curl_headers"
  "zel wexby base PkgConfig::RE2"
  "zel_credentials zel wexby base zel_feature zel_signin zel_sso zel_ssooidc nlohmann_json::nlohmann_json"
  "zel_feature zel wexby base nlohmann_json::nlohmann_json"
  "zel_quillanscan zel wexby base"
  "zel_signin zel"
  "zel_sso zel"
  "zel_ssooidc zel"
  "zel_vqt zel zel_credentials wexby base")

# kx_family_deps(out family): the targets kx_FAMILY links, from KX_FAMILY_DEPS.
function(kx_family_deps out family)
  set(_names)
  foreach(_f ${KX_FAMILIES})
    string(REGEX REPLACE "[ \t\n]+" ";" _words "${_f}")
    list(GET _words 0 _n)
    list(APPEND _names ${_n})
  endforeach()
  foreach(_e ${KX_FAMILY_DEPS})
    string(REGEX REPLACE "[ \t\n]+" ";" _words "${_e}")
    list(POP_FRONT _words _name)
    if(_name STREQUAL family)
      set(_deps)
      foreach(_w ${_words})
        if(_w IN_LIST _names)
          list(APPEND _deps kx_${_w})
        else()
          list(APPEND _deps ${_w})
        endif()
      endforeach()
      set(${out} ${_deps} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "cmake/Families.cmake: family ${family} has no line in KX_FAMILY_DEPS (add \"${family}\" and what it uses)")
endfunction()

# Test-only libraries stay apart: they are built only with the tests and at
# the tests' optimisation.
set(KX_OWN_DIRS
  internal/testutil internal/artifacts/artifactstest internal/analyzers/packageCollectors/os/testartifact
  internal/analyzers/packageCollectors/collectortest internal/windows/windowstest wexby/testkit zel-sdk-v2/testkit)

# kx_family_of(out dir): the family of a folder, or "" for one of its own.
function(kx_family_of out dir)
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${dir})
  set(_best "")
  set(_len -1)
  if(NOT _rel IN_LIST KX_OWN_DIRS)
    foreach(_f ${KX_FAMILIES})
      string(REGEX REPLACE "[ \t\n]+" ";" _words "${_f}")
      list(POP_FRONT _words _name)
      foreach(_p ${_words})
        string(LENGTH "${_p}" _l)
        if(_p MATCHES "/$")
          string(REGEX REPLACE "/$" "" _exact "${_p}")
          if(_rel STREQUAL _exact AND _l GREATER _len)
            set(_best ${_name})
            set(_len ${_l})
          endif()
        elseif((_rel STREQUAL _p OR _rel MATCHES "^${_p}/") AND _l GREATER _len)
          set(_best ${_name})
          set(_len ${_l})
        endif()
      endforeach()
    endforeach()
  endif()
  set(${out} "${_best}" PARENT_SCOPE)
endfunction()

