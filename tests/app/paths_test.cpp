#include "app/paths.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/executable.hpp"
#include "scoped_env.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;

Layout layout(PackagingMarkers markers) {
  return Layout{std::move(markers), "/opt/Veltrano", "/work/veltrano/src/app"};
}

TEST(PackagingMarkers, AnyMarkerMeansAnInstalledBuild) {
  const struct {
    PackagingMarkers markers;
    bool installed;
  } cases[] = {
      {{std::nullopt, false, false}, false},
      {{std::nullopt, true, false}, true},
      {{std::nullopt, false, true}, true},
      {{fs::path("/tmp/_MEI123"), false, false}, true},
      {{fs::path(), false, false}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(_is_packaged_runtime(c.markers), c.installed);
}

TEST(PackagingMarkers, ThisBuildCarriesTheBuildOptions) {
  const PackagingMarkers m = packaging_markers();
  EXPECT_FALSE(m.extraction_folder.has_value());
  EXPECT_FALSE(m.frozen) << "no build of ours is frozen";
}

TEST(BundleRoot, ExtractionFolderOnlyWhenNotEmpty) {
  EXPECT_EQ(_bundle_root(layout({fs::path("/tmp/_MEI1"), false, false})), fs::path("/tmp/_MEI1"));
  EXPECT_EQ(_bundle_root(layout({fs::path(), false, false})), fs::path("/opt/Veltrano"));
  EXPECT_EQ(_bundle_root(layout({std::nullopt, false, true})), fs::path("/opt/Veltrano"));
  EXPECT_EQ(_bundle_root(layout({std::nullopt, false, false})), fs::path("/opt/Veltrano"));
}

TEST(OrderLinksPath, DataFolderWhenInstalledSourceFolderOtherwise) {
  const Layout installed = layout({std::nullopt, false, true});
  const Layout source = layout({});
  {
    ScopedEnv local("LOCALAPPDATA", "/users/t/AppData/Local");
    EXPECT_EQ(_default_link_path(installed), fs::path("/users/t/AppData/Local/ZorvanePrototype/order_links.json"));
    EXPECT_EQ(_default_link_path(source), fs::path("/work/veltrano/src/app/order_links.json"));
    EXPECT_EQ(diagnostics_folder(_default_link_path(source)), fs::path("/work/veltrano/src/app/diagnostics"));
    EXPECT_EQ(diagnostics_folder(_default_link_path(installed)),
              fs::path("/users/t/AppData/Local/ZorvanePrototype/diagnostics"));
  }
  {
    ScopedEnv local("LOCALAPPDATA", std::nullopt);
    ScopedEnv home("HOME", "/home/trader");
    EXPECT_EQ(_default_link_path(installed), fs::path("/home/trader/ZorvanePrototype/order_links.json"));
  }
  {
    ScopedEnv local("LOCALAPPDATA", "");
    EXPECT_EQ(_default_link_path(installed), fs::path("ZorvanePrototype/order_links.json"));
  }
}

TEST(AssetPath, BesideTheExecutableWhenInstalledPackagingFolderOtherwise) {
  EXPECT_EQ(_asset_path(layout({std::nullopt, false, true}), "Veltrano.ico"), fs::path("/opt/Veltrano/assets/Veltrano.ico"));
  EXPECT_EQ(_asset_path(layout({fs::path("/tmp/_MEI9"), false, false}), "Veltrano.png"),
            fs::path("/tmp/_MEI9/assets/Veltrano.png"));
  EXPECT_EQ(_asset_path(layout({}), "Veltrano.png"), fs::path("/work/veltrano/packaging/assets/Veltrano.png"));
  EXPECT_EQ(_asset_path(layout({std::nullopt, false, true}), "missing.bin"), fs::path("/opt/Veltrano/assets/missing.bin"));
}

TEST(AssetPath, SourceTreeRunFindsTheProjectsPackagingFolder) {
  if (_is_packaged_runtime()) GTEST_SKIP() << "release build";
  const fs::path source = current_layout().source_folder;
  EXPECT_TRUE(fs::exists(source / "main.cpp")) << source;
  EXPECT_EQ(_asset_path("Veltrano.ico"), source.parent_path().parent_path() / "packaging" / "assets" / "Veltrano.ico");
  EXPECT_EQ(_default_link_path(), source / "order_links.json");
}

#ifndef _WIN32
// The executable started through a symbolic link finds its assets beside the
// link's target: the test program runs itself through a link and prints its
// bundle root.
TEST(AssetPath, ExecutableStartedThroughALinkUsesTheTarget) {
  if (std::getenv("VELTRANO_PRINT_BUNDLE_ROOT")) {
    std::ofstream(std::getenv("VELTRANO_PRINT_BUNDLE_ROOT")) << _bundle_root().string();
    return;
  }
  const fs::path self = platform::executable_path();
  const fs::path dir = fs::temp_directory_path() / ("veltrano-link-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::create_symlink(self, dir / "veltrano-link");
  const fs::path out = dir / "root.txt";
  const std::string command = "VELTRANO_PRINT_BUNDLE_ROOT='" + out.string() + "' '" + (dir / "veltrano-link").string() +
                              "' --gtest_filter=AssetPath.ExecutableStartedThroughALinkUsesTheTarget >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(out);
  std::string root;
  std::getline(in, root);
  EXPECT_EQ(fs::path(root), self.parent_path());
  fs::remove_all(dir);
}
#endif

}  // namespace
}  // namespace app
