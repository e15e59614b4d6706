#include "zorvane/updater/package_names.hpp"

#include <gtest/gtest.h>

namespace zorvane {
namespace {

TEST(PackageName, TakenFromTheUrlAndMadeSafe) {
  const struct {
    const char* url;
    const char* name;
  } cases[] = {
      {"https://u.test/files/download?id=7", "download.exe"},
      {"https://u.test/files/App%20Setup.exe", "App_20Setup.exe"},
      {"https://u.test/files/Setup (x64) 1.2.exe", "Setup_x64_1.2.exe"},
      {"https://u.test/files/Instalação.exe", "Instala_o.exe"},
      {"https://u.test/files/1.2.0", "1.2.0"},
      {"https://u.test/files/pkg.zip?x=/../../a.exe", "pkg.zip"},
      {"https://u.test/files/..", "files.exe"},
      {"https://u.test/files/x/../..", "x.exe"},
      {"https://u.test/files\\..\\evil.msi", "evil.msi"},
      {"/files/./pkg.ZIP/.", "pkg.ZIP"},
      {"/", "Veltrano_v1.2.0.exe"},
      {"", "Veltrano_v1.2.0.exe"},
      {"?a/b", "Veltrano_v1.2.0.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(updater::package_file_name(c.url, "1.2.0"), c.name) << c.url;
  EXPECT_EQ(updater::package_file_name("/", "1/../2"), "Veltrano_v1_.._2.exe");
}

TEST(ExtractionFolder, VersionTextNeverLeavesTheDownloadFolder) {
  EXPECT_EQ(updater::extraction_folder_name("1.2.0"), "v1.2.0");
  for (const char* version : {"../..", "1/../../x", "..\\..", "", "/"}) {
    const std::string name = updater::extraction_folder_name(version);
    EXPECT_EQ(name.find_first_of("/\\"), std::string::npos) << version;
    EXPECT_EQ(name.front(), 'v') << version;
  }
}

}  // namespace
}  // namespace zorvane
