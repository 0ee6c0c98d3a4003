// The library kx_cli compiled as one unit (KESTRIX_UNITY): the family's
// sources by their path in the tree. kx_unity_finish (cmake/Kestrix.cmake)
// checks this list against the folders' CMakeLists.txt.
#include "internal/cli/argparse.cpp"
#include "internal/cli/table.cpp"
#include "internal/cli/logConf.cpp"
#include "internal/cli/globalArgs.cpp"
#include "internal/cli/cli.cpp"
#include "internal/cli/localhost.cpp"
#include "internal/cli/container.cpp"
#include "internal/cli/binary.cpp"
#include "internal/cli/directory.cpp"
#include "internal/cli/archive.cpp"
#include "internal/cli/volume.cpp"
#include "internal/cli/listScanners.cpp"
// apart: internal/cli/listExamples.cpp (compiled without the precompiled headers)
#include "internal/cli/plugin.cpp"
#include "internal/cli/scaffold/scaffold.cpp"
#include "internal/cli/scaffold/templates.cpp"
#include "internal/cli/scaffold/documents.cpp"
#include "internal/cli/scaffold/apidoc.cpp"
