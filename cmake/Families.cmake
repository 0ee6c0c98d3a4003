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

# kx_register_folders(dir...): before the folders are read, the family of
# every folder's target name, so that a family does not link to itself.
function(kx_register_folders)
  foreach(_d ${ARGN})
    kx_family_of(_fam ${_d})
    kx_target_name(_t ${_d})
    set_property(GLOBAL PROPERTY KX_FAMILY_OF_${_t} "${_fam}")
  endforeach()
endfunction()
