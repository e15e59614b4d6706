#include "zorvane/updater/zip_guard.hpp"

#include <gtest/gtest.h>

#include <set>

#include "test_support/files.hpp"
#include "zip_fixture.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/support/file_io.hpp"

namespace zorvane {
namespace {

using testing_update::declare_sizes;
using testing_update::make_zip;
using testing_update::ZipMember;
using test_support::ScratchFolder;
namespace fs = std::filesystem;

TEST(ZipGuard, MembersThatWouldLandOutsideAreRefused) {
  const struct {
    const char* name;
    const char* relative;  // nullptr: refused
  } cases[] = {
      {"ok.txt", "ok.txt"},
      {"sub/../ok.txt", "ok.txt"},
      {"sub/./deep/x.bin", "sub/deep/x.bin"},
      {"sub\\win.txt", "sub/win.txt"},
      {"./", ""},
      {"", ""},
      {"sub/", "sub"},
      {"../evil.txt", nullptr},
      {"sub/../../evil.txt", nullptr},
      {"sub\\..\\..\\evil.txt", nullptr},
      {"/abs.txt", nullptr},
      {"\\abs.txt", nullptr},
      {"\\\\server\\share\\x", nullptr},
      {"C:\\x.txt", nullptr},
      {"C:x.txt", nullptr},
      {"c:/x.txt", nullptr},
      {"sub/file.txt:stream", nullptr},
      {"..", nullptr},
      {"sub/...", nullptr},
      {"sub/.. /x", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = updater::zip_member_relative_path(c.name);
    if (!c.relative) {
      EXPECT_EQ(got, std::nullopt) << c.name;
    } else {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(got->generic_string(), c.relative) << c.name;
    }
  }
}

TEST(ZipGuard, WindowsDeviceNamesInAnyCaseWithAnyExtension) {
  const struct {
    const char* piece;
    bool device;
  } cases[] = {
      {"CON", true},          {"con", true},          {"Con.txt", true},      {"nul.tar.gz", true},
      {"AUX ", true},         {"PRN  .log", true},    {"COM1", true},         {"com9.dll", true},
      {"LPT1", true},         {"lpt9.log", true},     {"COM\xC2\xB9", true}, {"lpt\xC2\xB3.txt", true},
      {"CON.", true},         {"CONSOLE", false},     {"COM10", false},       {"COM0", false},
      {"LPT", false},         {"COM", false},         {"xcon", false},        {"con_x.txt", false},
      {"NULL", false},        {"com1x.txt", false},   {" CON", false},        {"", false},
      {"LPT\xC2\xB4", false}, {"readme.con", false},
  };
  for (const auto& c : cases) EXPECT_EQ(updater::is_windows_device_name(c.piece), c.device) << c.piece;
}

// Every check runs before the first member is written.
class ZipPlan : public ::testing::Test {
 protected:
  fs::path archive(const std::vector<ZipMember>& members) {
    const fs::path path = dir_ / ("pkg" + std::to_string(n_++) + ".zip");
    make_zip(path, members);
    return path;
  }
  // The refusal's message, or "" when the plan was made.
  std::string refusal(const fs::path& zip) {
    try {
      const ZipReader reader(zip);
      updater::plan_extraction(reader, folder());
      return "";
    } catch (const RuntimeError& e) {
      return e.what();
    }
  }
  fs::path folder() const { return dir_ / "v1.2.0"; }

  ScratchFolder dir_;
  int n_ = 0;
};

TEST_F(ZipPlan, DeviceNamesAnywhereInAMemberPathAreRefused) {
  const struct {
    const char* name;
    const char* message;
  } cases[] = {
      {"CON", updater::ZIP_DEVICE_NAME_MESSAGE},
      {"sub/aux.txt", updater::ZIP_DEVICE_NAME_MESSAGE},
      {"Nul.log", updater::ZIP_DEVICE_NAME_MESSAGE},
      {"lpt1/readme.txt", updater::ZIP_DEVICE_NAME_MESSAGE},
      {"bin\\COM3 .dll", updater::ZIP_DEVICE_NAME_MESSAGE},
      {"com1/../ok.txt", updater::ZIP_DEVICE_NAME_MESSAGE},
      {"console.txt", ""},
      {"docs/con_info.txt", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal(archive({{"first.txt", "a"}, {c.name, "x"}})), c.message) << c.name;
  EXPECT_FALSE(fs::exists(folder())) << "nothing written";
}

TEST_F(ZipPlan, NamesWindowsRefusesOrTakesForAnotherAreRefusedBeforeAnythingIsWritten) {
  const std::string refused = updater::ZIP_WINDOWS_NAME_MESSAGE;
  const std::string same = updater::ZIP_SAME_NAME_MESSAGE;
  const struct {
    std::vector<std::string> names;
    std::string message;
  } cases[] = {
      {{"a<b.txt"}, refused},
      {{"a>b.txt"}, refused},
      {{"say \"hi\".txt"}, refused},
      {{"a|b.txt"}, refused},
      {{"what?.txt"}, refused},
      {{"*.dll"}, refused},
      {{"tab\there.txt"}, refused},
      {{"Veltrano.exe."}, refused},  // Windows drops the dot: it would overwrite Veltrano.exe
      {{"Veltrano.exe "}, refused},
      {{"web_ui./index.html"}, refused},
      {{"web_ui /index.html"}, refused},
      {{"Veltrano.exe", "veltrano.EXE"}, same},
      {{"web_ui/Index.html", "WEB_UI/index.html"}, same},
      {{"Ärger.txt", "ärger.txt"}, same},
      {{"a/b.txt", "a/./b.txt"}, same},
      {{"a/b.txt", "c/../a/b.txt"}, same},
      {{"docs/", "Docs/"}, same},
      {{"a.txt", "b.txt", "web_ui/", "web_ui/index.html", ".hidden", "x.y.z"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<ZipMember> members{{"first.txt", "a"}};
    std::string label;
    for (const auto& name : c.names) {
      const bool folder = name.back() == '/';
      members.push_back({name, folder ? "" : "x", folder ? ZipMember::Kind::directory : ZipMember::Kind::file});
      label += name + " | ";
    }
    EXPECT_EQ(refusal(archive(members)), c.message) << label;
  }
  EXPECT_FALSE(fs::exists(folder())) << "nothing written";
}

TEST_F(ZipPlan, MoreThanTenThousandMembersAreRefused) {
  std::vector<ZipMember> members;
  for (int i = 0; i < 10'000; ++i) members.push_back({"f" + std::to_string(i), ""});
  EXPECT_EQ(refusal(archive(members)), "");
  members.push_back({"sub/", "", ZipMember::Kind::directory});
  EXPECT_EQ(refusal(archive(members)), updater::ZIP_TOO_MANY_MEMBERS_MESSAGE);
}

TEST_F(ZipPlan, MoreThanTwoGibibytesDeclaredAreRefused) {
  constexpr std::uint32_t kGiB = 1u << 30;
  const struct {
    int members;
    std::uint32_t declared_each;
    const char* message;
  } cases[] = {
      {1, 2 * kGiB, ""},
      {1, 2 * kGiB + 1, updater::ZIP_TOO_LARGE_MESSAGE},
      {1, 0xFFFFFFFEu, updater::ZIP_TOO_LARGE_MESSAGE},  // all ones would mean ZIP64
      {2, kGiB, ""},
      {3, kGiB, updater::ZIP_TOO_LARGE_MESSAGE},
  };
  for (const auto& c : cases) {
    std::vector<ZipMember> members;
    for (int i = 0; i < c.members; ++i) members.push_back({"part" + std::to_string(i) + ".bin", "small"});
    const fs::path zip = archive(members);
    declare_sizes(zip, c.declared_each);
    EXPECT_EQ(refusal(zip), c.message) << c.members << " x " << c.declared_each;
  }
}

// libzip does not hold a member to the size it declares; the bound would be
// worthless if extraction did not.
TEST_F(ZipPlan, MemberHoldingMoreThanItDeclaresStopsTheExtraction) {
  const fs::path zip = archive({{"big.bin", std::string(100'000, 'x')}});
  declare_sizes(zip, 10);
  const ZipReader reader(zip);
  const auto plan = updater::plan_extraction(reader, folder());
  try {
    updater::extract(reader, plan);
    ADD_FAILURE() << "extracted";
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Arquivo ZIP inválido (big.bin maior que o tamanho declarado).");
  }
  EXPECT_LE(fs::file_size(folder() / "big.bin"), 65536u) << "no more than one chunk was written";
}

TEST_F(ZipPlan, HonestArchiveIsExtractedAsPlanned) {
  const fs::path zip = archive({{"a.txt", "a"}, {"sub/", "", ZipMember::Kind::directory}, {"sub/b.txt", "bb"}});
  const ZipReader reader(zip);
  updater::extract(reader, updater::plan_extraction(reader, folder()));
  EXPECT_EQ(file_io::read_bytes(folder() / "a.txt"), "a");
  EXPECT_EQ(file_io::read_bytes(folder() / "sub" / "b.txt"), "bb");
}

}  // namespace
}  // namespace zorvane
