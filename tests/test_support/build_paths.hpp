#pragma once
// Folders and programs of this build, fixed when it is configured
// (tests/CMakeLists.txt writes their one source file). Kept off the test
// sources' compile lines, so that those compile alike in every clone and a
// compiler cache serves a clone in another folder.

namespace test_support::build_paths {

extern const char* const tests_folder;        // the tests' own sources (tests/)
extern const char* const screenshots;         // where tests save what a window showed
extern const char* const test_pki;            // the update tests' certificates
extern const char* const update_server;       // the update tests' local HTTPS server script
extern const char* const api_stdio;           // veltrano_api_stdio (empty on Windows)
extern const char* const webkit_host_module;  // the WebKitGTK window module (empty on Windows)

}  // namespace test_support::build_paths
