#include "zorvane/updater.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "scoped_env.hpp"
#include "zorvane/support/errors.hpp"
#include "zorvane/sha256.hpp"
#include "zorvane/support/file_io.hpp"
#include "zorvane/version.hpp"

namespace zorvane {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

constexpr const char* kIntervalRefused = "Intervalo inválido. Escolha 1h, 2h, 4h ou Manual (0).";

class UpdaterFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("veltrano-updater-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path prefs() const { return dir_ / "updater.json"; }

  void write_prefs(const std::string& text) const {
    std::ofstream out(prefs(), std::ios::binary);
    out << text;
  }

  // A manager that never reaches a network: its transfers fail the test.
  UpdateManager manager(HttpGet get = nullptr) const {
    UpdateManager::Options o;
    o.server_url = "https://updates.test";
    o.storage_path = prefs();
    o.download_dir = dir_ / "updates";
    o.http_get = get ? std::move(get) : HttpGet([](const std::string& url) -> json::Value {
      ADD_FAILURE() << "unexpected request " << url;
      return json::Value::object();
    });
    o.http_download = [](const std::string& url, const fs::path&) { ADD_FAILURE() << "unexpected download " << url; };
    o.launcher = std::make_shared<platform::RecordingLauncher>();
    return UpdateManager(std::move(o));
  }

  fs::path dir_;
};

updater::UtcTime at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return sys_days(year{y} / mo / d) + hours{h} + minutes{mi} + seconds{s};
}

TEST_F(UpdaterFolder, WithoutPreferencesFileDefaultsApplyAndNothingIsWritten) {
  const auto m = manager();
  const UpdateState s = m.get_state();
  EXPECT_EQ(s.interval_hours, 1);
  EXPECT_TRUE(s.last_checked_at.is_null());
  EXPECT_EQ(s.current_version, APP_VERSION);
  EXPECT_EQ(s.latest_version, APP_VERSION);
  EXPECT_FALSE(s.has_update);
  EXPECT_TRUE(m.should_auto_check());
  EXPECT_FALSE(fs::exists(prefs()));
}

TEST_F(UpdaterFolder, PreferencesThatAreNotAValidIntervalFallBackToOneHour) {
  const struct {
    const char* file;
    int interval;
    json::Value last;
  } cases[] = {
      {R"({"interval_hours": 4, "last_checked_at": "2024-05-01T12:00:00Z"})", 4, "2024-05-01T12:00:00Z"},
      {R"({"interval_hours": 0})", 0, nullptr},
      {R"({"interval_hours": 2.0})", 2, nullptr},
      {R"({"interval_hours": 3})", 1, nullptr},
      {R"({"interval_hours": "2"})", 1, nullptr},
      {R"({"interval_hours": null})", 1, nullptr},
      {R"({"interval_hours": 2.5})", 1, nullptr},
      {R"({"interval_hours": true})", 1, nullptr},
      {R"({"last_checked_at": 5})", 1, 5},
      {R"([{"interval_hours": 4}])", 1, nullptr},
      {"not json", 1, nullptr},
      {"\xEF\xBB\xBF{\"interval_hours\": 4}", 1, nullptr},
      {"{\"interval_hours\": 4, \"x\": \"\xFF\"}", 1, nullptr},
      {"", 1, nullptr},
  };
  for (const auto& c : cases) {
    write_prefs(c.file);
    const UpdateState s = manager().get_state();
    EXPECT_EQ(s.interval_hours, c.interval) << c.file;
    EXPECT_EQ(s.last_checked_at, c.last) << c.file;
    EXPECT_FALSE(s.has_update) << c.file;
    EXPECT_EQ(s.latest_version, APP_VERSION) << c.file;
  }
}

TEST_F(UpdaterFolder, SetIntervalConvertsStoresAndWritesTheExactFile) {
  const struct {
    json::Value given;
    int stored;
  } cases[] = {{"2", 2}, {2.9, 2}, {" 4 ", 4}, {1, 1}, {0, 0}, {"+2", 2}, {4.0, 4}};
  for (const auto& c : cases) {
    auto m = manager();
    const UpdateState s = m.set_interval(c.given);
    EXPECT_EQ(s.interval_hours, c.stored) << c.given;
    EXPECT_EQ(file_io::read_bytes(prefs()), "{\r\n  \"interval_hours\": " + std::to_string(c.stored) +
                                                 ",\r\n  \"last_checked_at\": null\r\n}\r\n")
        << c.given;
    EXPECT_FALSE(fs::exists(dir_ / "updater.tmp"));
    EXPECT_EQ(manager().get_state().interval_hours, c.stored) << "survives a restart";
  }
}

TEST_F(UpdaterFolder, RefusedIntervalChangesNothing) {
  write_prefs(R"({"interval_hours": 2, "last_checked_at": "2024-05-01T12:00:00Z"})");
  const std::string before = file_io::read_bytes(prefs());
  const json::Value refused[] = {3, -1, 5, "3", "abc", "2.5", "", nullptr, json::Value::array(), 1e300};
  for (const auto& value : refused) {
    auto m = manager();
    try {
      m.set_interval(value);
      ADD_FAILURE() << "accepted " << value;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), kIntervalRefused) << value;
    }
    EXPECT_EQ(m.get_state().interval_hours, 2) << value;
    EXPECT_EQ(file_io::read_bytes(prefs()), before) << value;
  }
}

TEST_F(UpdaterFolder, FailedSaveKeepsTheOldFileButTheNewIntervalInMemory) {
  write_prefs("{\r\n  \"interval_hours\": 2,\r\n  \"last_checked_at\": null\r\n}\r\n");
  const std::string before = file_io::read_bytes(prefs());
  fs::create_directories(dir_ / "updater.tmp");  // the temporary file cannot be created
  auto m = manager();
  EXPECT_THROW(m.set_interval(4), OsError);
  EXPECT_EQ(m.get_state().interval_hours, 4);
  EXPECT_EQ(file_io::read_bytes(prefs()), before);
}

TEST_F(UpdaterFolder, ManualIntervalNeverChecksByItself) {
  auto m = manager();
  m.set_interval(0);
  EXPECT_FALSE(m.should_auto_check());
  EXPECT_FALSE(m.should_auto_check(at(2999, 1, 1, 0, 0, 0)));
}

TEST_F(UpdaterFolder, AutomaticCheckIsDueOnceTheIntervalHasPassed) {
  const struct {
    const char* stored;
    int interval;
    updater::UtcTime now;
    bool due;
  } cases[] = {
      {"2024-05-01T12:00:00Z", 1, at(2024, 5, 1, 13, 0, 0), true},
      {"2024-05-01T12:00:00Z", 1, at(2024, 5, 1, 12, 59, 59), false},
      {"2024-05-01T12:00:00Z", 2, at(2024, 5, 1, 13, 59, 59), false},
      {"2024-05-01T12:00:00Z", 4, at(2024, 5, 1, 16, 0, 0), true},
      {"2024-05-01T12:00:00Z", 1, at(2024, 4, 1, 0, 0, 0), false},        // a check in the future
      {"2024-05-01T14:00:00+02:00", 1, at(2024, 5, 1, 13, 0, 0), true},   // 12:00 UTC
      {"2024-05-01T14:00:00+02:00", 1, at(2024, 5, 1, 14, 59, 59), true},
      {"2024-05-01T12:00:00", 1, at(2024, 5, 1, 12, 59, 59), false},      // no offset: UTC
      {"2024-05-01T12:00:00.500000Z", 1, at(2024, 5, 1, 13, 0, 0), false},
      {"2024-05-01", 1, at(2024, 5, 1, 1, 0, 0), true},                   // midnight
      {"   ", 1, at(2024, 5, 1, 1, 0, 0), true},
      {"", 1, at(2024, 5, 1, 1, 0, 0), true},
  };
  for (const auto& c : cases) {
    write_prefs(std::string(R"({"interval_hours": )") + std::to_string(c.interval) + R"(, "last_checked_at": ")" +
                c.stored + "\"}");
    EXPECT_EQ(manager().should_auto_check(c.now), c.due) << c.stored << " interval " << c.interval;
  }
}

TEST_F(UpdaterFolder, MalformedLastCheckFailsEveryTime) {
  for (const char* stored : {R"("yesterday")", R"("2024-13-01T00:00:00Z")", "5", "true", R"("2024-05-01T12:00:00+25:00")"}) {
    write_prefs(std::string(R"({"interval_hours": 1, "last_checked_at": )") + stored + "}");
    const auto m = manager();
    EXPECT_THROW(m.should_auto_check(), ValueError) << stored;
    EXPECT_THROW(m.should_auto_check(), ValueError) << stored;
  }
}

TEST(UtcText, FormatDropsTheFractionAndWritesZ) {
  EXPECT_EQ(updater::format_utc(at(2024, 5, 1, 12, 34, 56) + milliseconds(789)), "2024-05-01T12:34:56Z");
  EXPECT_EQ(updater::format_utc(at(999, 1, 2, 3, 4, 5)), "0999-01-02T03:04:05Z");
  const auto now = updater::utc_now();
  EXPECT_EQ(now, floor<seconds>(now));
  EXPECT_EQ(updater::parse_utc(updater::format_utc(now)), now);
}

TEST(UtcText, ParseAcceptsIsoFormsAndRefusesTheRest) {
  const struct {
    const char* text;
    updater::UtcTime expected;
  } good[] = {
      {"2024-05-01T12:34:56Z", at(2024, 5, 1, 12, 34, 56)},
      {" 2024-05-01T12:34:56Z\n", at(2024, 5, 1, 12, 34, 56)},
      {"2024-05-01 12:34:56", at(2024, 5, 1, 12, 34, 56)},
      {"2024-05-01T12:34", at(2024, 5, 1, 12, 34, 0)},
      {"2024-05-01T12", at(2024, 5, 1, 12, 0, 0)},
      {"2024-05-01T12:34:56.25", at(2024, 5, 1, 12, 34, 56) + milliseconds(250)},
      {"2024-05-01T00:30:00-03:00", at(2024, 5, 1, 3, 30, 0)},
      {"2024-05-01T00:30:00+0530", at(2024, 4, 30, 19, 0, 0)},
      {"2024-05-01T00:30:00+05", at(2024, 4, 30, 19, 30, 0)},
      {"2024-02-29", at(2024, 2, 29, 0, 0, 0)},
  };
  for (const auto& c : good) EXPECT_EQ(updater::parse_utc(c.text), c.expected) << c.text;
  EXPECT_EQ(updater::parse_utc(""), std::nullopt);
  EXPECT_EQ(updater::parse_utc(" \t "), std::nullopt);
  for (const char* bad : {"2024-5-1", "2023-02-29", "2024-05-01T24:00:00", "2024-05-01T12:60", "2024-05-01X12:00",
                          "2024-05-01T12:00:00+", "2024-05-01T12:00:00 Z", "0000-01-01", "Z", "2024-05-01T12:00:00.Z"}) {
    EXPECT_THROW(updater::parse_utc(bad), ValueError) << bad;
  }
}

TEST(VersionRule, DigitRunsCompareElementByElement) {
  EXPECT_EQ(parse_version("1.2.10"), (std::vector<std::uint64_t>{1, 2, 10}));
  EXPECT_EQ(parse_version("1.2.3-rc4"), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(parse_version(""), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(parse_version("beta"), (std::vector<std::uint64_t>{0}));
  const struct {
    const char* latest;
    const char* current;
    bool newer;
  } cases[] = {
      {"1.10.0", "1.9.9", true}, {"1.0.0", "1.0", true},     {"1.0", "1.0.0", false}, {"1.2.3-rc1", "1.2.3", true},
      {"1.0.0", "1.0.0", false}, {"v2", "1.9.9", true},      {"1.0.1", "1.0.0", true}, {"", "0", false},
      {"0.9", "1.0.0", false},   {"1.0.0", "1.0.0-rc1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.latest, c.current), c.newer) << c.latest << " vs " << c.current;
}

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

TEST(UpdateStateDocument, FourteenKeysInTheirOrder) {
  UpdateState s;
  s.current_version = "1.0.0";
  s.last_checked_at = "2024-05-01T12:00:00Z";
  const json::Value doc = s.to_json();
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"current_version", "latest_version", "has_update", "notes", "download_url",
                                            "sha256", "file_size", "mandatory", "interval_hours", "last_checked_at",
                                            "checking", "downloading", "downloaded_path", "error"}));
  EXPECT_EQ(doc["last_checked_at"], "2024-05-01T12:00:00Z");
  EXPECT_TRUE(UpdateState{}.to_json()["last_checked_at"].is_null());
}

TEST(UpdaterDefaults, FilesLieInTheDataFolder) {
  {
    ScopedEnv local("LOCALAPPDATA", std::nullopt);
    ScopedEnv home("HOME", "/home/trader");
    EXPECT_EQ(updater::default_updater_path(), fs::path("/home/trader/ZorvanePrototype/updater.json"));
    EXPECT_EQ(updater::default_download_dir(), fs::path("/home/trader/ZorvanePrototype/updates"));
  }
  ScopedEnv local("LOCALAPPDATA", "/data/local");
  EXPECT_EQ(updater::default_updater_path(), fs::path("/data/local/ZorvanePrototype/updater.json"));
}

TEST_F(UpdaterFolder, ServerUrlComesFromTheSettingAndLosesTrailingSlashes) {
  {
    ScopedEnv url("VELTRANO_UPDATE_URL", "https://env.test/base///");
    UpdateManager::Options o;
    o.storage_path = prefs();
    EXPECT_EQ(UpdateManager(o).server_url(), "https://env.test/base");
    o.server_url = "https://given.test/";
    EXPECT_EQ(UpdateManager(o).server_url(), "https://given.test");
  }
  ScopedEnv url("VELTRANO_UPDATE_URL", "");
  UpdateManager::Options o;
  o.storage_path = prefs();
  EXPECT_EQ(UpdateManager(o).server_url(), "");
}

TEST_F(UpdaterFolder, CheckWithoutConfiguredServerContactsNothing) {
  ScopedEnv url("VELTRANO_UPDATE_URL", "");
  UpdateManager::Options o;
  o.storage_path = prefs();
  int requests = 0;
  o.http_get = [&](const std::string&) {
    ++requests;
    return json::Value::object();
  };
  UpdateManager m(o);
  const UpdateState s = m.check_now();
  EXPECT_EQ(s.error, "Falha ao verificar atualizações: servidor de atualizações não configurado.");
  EXPECT_EQ(requests, 0);
  EXPECT_FALSE(s.checking);
  EXPECT_TRUE(s.last_checked_at.is_null());
  EXPECT_FALSE(fs::exists(prefs()));
}

TEST_F(UpdaterFolder, StateShowsCheckingWhileTheRequestRuns) {
  UpdateManager* self = nullptr;
  auto m = manager([&](const std::string& url) {
    EXPECT_EQ(url, "https://updates.test/api/v1/updates/latest?current_version=" + std::string(APP_VERSION));
    const UpdateState during = self->get_state();
    EXPECT_TRUE(during.checking);
    EXPECT_EQ(during.error, "");
    return json::Value::object();
  });
  self = &m;
  EXPECT_FALSE(m.check_now().checking);
}

TEST_F(UpdaterFolder, RefusedDownloadsTouchNothing) {
  auto m = manager();
  try {
    m.download_and_prepare(true);
    ADD_FAILURE();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ(e.what(), "Pause a cópia antes de baixar ou instalar uma atualização.");
  }
  try {
    m.download_and_prepare(false);
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Nenhuma atualização disponível para baixar.");
  }
  EXPECT_FALSE(fs::exists(dir_ / "updates"));
  EXPECT_FALSE(m.get_state().downloading);
}

// Keeps what each started installer held at the moment it was started.
class StartedBytesLauncher : public platform::Launcher {
 public:
  std::function<void()> before_start;
  void start_process(const fs::path& program, const std::vector<std::string>&) override {
    if (before_start) before_start();
    std::lock_guard lock(mutex_);
    started_.push_back(file_io::read_bytes(program));
  }
  void open_with_shell(const fs::path&) override {}
  std::vector<std::string> started() const {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> started_;
};

// Two install commands in a row share one package file: the second transfer
// must not rewrite the file between the first one's hash and its start.
TEST_F(UpdaterFolder, OverlappingDownloadsNeverStartBytesThatWereNotVerified) {
  const std::string good = "verified installer";
  file_io::replace_atomically(dir_ / "reference.exe", dir_ / "reference.tmp", good);
  const std::string good_hash = sha256_file_hex(dir_ / "reference.exe");

  std::mutex mu;
  std::condition_variable cv;
  bool second_entered = false, second_go = false, second_written = false, first_done = false;
  int transfers = 0;
  std::string second_error;
  std::thread second;
  UpdateManager* self = nullptr;
  auto launcher = std::make_shared<StartedBytesLauncher>();

  UpdateManager::Options o;
  o.server_url = "https://updates.test";
  o.storage_path = prefs();
  o.download_dir = dir_ / "updates";
  o.frozen = false;
  o.launcher = launcher;
  o.http_get = [&](const std::string&) {
    return json::Value({{"latest_version", "2.0.0"}, {"download_url", "/files/setup.exe"}, {"sha256", good_hash}});
  };
  o.http_download = [&](const std::string&, const fs::path& dest) {
    std::unique_lock lock(mu);
    if (++transfers == 1) {
      second = std::thread([&] {
        try {
          self->download_and_prepare(false, true);
        } catch (const std::exception& e) {
          std::lock_guard l(mu);
          second_error = e.what();
        }
      });
      // Gives the second command the chance to start its own transfer.
      cv.wait_for(lock, milliseconds(500), [&] { return second_entered; });
      lock.unlock();
      file_io::replace_atomically(dest, dest.string() + ".part", good);
      return;
    }
    // The server now answers with other bytes.
    second_entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return second_go || first_done; });
    lock.unlock();
    std::ofstream(dest, std::ios::binary | std::ios::trunc) << "tampered installer";
    lock.lock();
    second_written = true;
    cv.notify_all();
  };
  launcher->before_start = [&] {
    std::unique_lock lock(mu);
    if (!second_entered) return;
    second_go = true;
    cv.notify_all();
    cv.wait(lock, [&] { return second_written; });
  };

  UpdateManager m(o);
  self = &m;
  m.check_now();
  m.download_and_prepare(false, true);
  {
    std::lock_guard lock(mu);
    first_done = true;
    cv.notify_all();
  }
  second.join();
  EXPECT_EQ(launcher->started(), std::vector<std::string>{good});
  EXPECT_EQ(second_error, "Falha de integridade (SHA-256 diferente). Download descartado por segurança.");
  EXPECT_FALSE(m.get_state().downloading);
}

}  // namespace
}  // namespace zorvane
