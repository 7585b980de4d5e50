// The settings file on disk: what a failed save tells the user and what it leaves, paths
// that are not regular files, files too large to read, symbolic links, and the temporary
// files of saves that were killed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "settings_fixture.h"

namespace {

namespace fs = std::filesystem;
using settings_test::Settings;
using vek_test::read_file;
using vek_test::write_file;

std::string row_name(const char* what) { return what; }

// ---- A failed save is reported, leaves the old file, and the next save catches up -------

struct SaveFaultCase {
    const char* what;
    std::vector<std::pair<ConfigWriteFault, int>> faults;  // step and errno
    const char* reason;  // after "the settings were not saved to "PATH": "; $DIR is the folder
};

void PrintTo(const SaveFaultCase& c, std::ostream* os) { *os << c.what; }

class SaveFault : public Settings, public ::testing::WithParamInterface<SaveFaultCase> {};

TEST_P(SaveFault, IsReportedOnceAndTheNextSaveWritesTheChanges) {
    const std::string original = "[Device 0001]\n\nName = Old\n\n\n";
    load(original);
    // Enough text that a write that stops half-way leaves a half file behind.
    set_device_name(device_settings(1), std::string(900, 'N'));
    for (int i = 2; i < 200; ++i) set_device_name(device_settings(i), "More");
    const std::string wanted = config_write_text(settings_store());
    for (const auto& [step, error] : GetParam().faults)
        config_inject_write_fault_for_testing(step, error);

    std::string reason = GetParam().reason;
    if (size_t at = reason.find("$DIR"); at != std::string::npos)
        reason.replace(at, 4, dir.path().string());
    const std::string message = "the settings were not saved to \"" + path + "\": " + reason;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const SaveOutcome o = save_and_listen();
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.reports, std::vector<std::string>{message}) << "attempt " << attempt;
        EXPECT_EQ(o.said, "vekmonitor: " + message + "\n");
        EXPECT_EQ(read_file(path), original);
        EXPECT_EQ(folder_files(), std::vector<std::string>{"vekmonitor.conf"});
    }

    config_inject_write_fault_for_testing(ConfigWriteFault::None);
    const SaveOutcome o = save_and_listen();
    EXPECT_TRUE(o.ok);
    EXPECT_TRUE(o.reports.empty());
    EXPECT_EQ(read_file(path), wanted);
    EXPECT_EQ(folder_files(), std::vector<std::string>{"vekmonitor.conf"});
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SaveFault,
    ::testing::Values(
        SaveFaultCase{"FolderTakesNoNewFile",
                      {{ConfigWriteFault::Open, EACCES}},
                      "no new file can be created in the folder \"$DIR\" (Permission denied)"},
        SaveFaultCase{"FolderOnReadOnlyDisk",
                      {{ConfigWriteFault::Open, EROFS}},
                      "no new file can be created in the folder \"$DIR\" (Read-only file system)"},
        SaveFaultCase{
            "NoInodeLeft",
            {{ConfigWriteFault::Open, ENOSPC}},
            "no new file can be created in the folder \"$DIR\" (No space left on device)"},
        SaveFaultCase{"PermissionsNotTaken",
                      {{ConfigWriteFault::Permissions, EPERM}},
                      "the new file cannot take the old file's permissions (Operation not "
                      "permitted)"},
        SaveFaultCase{"DiskFullOnWrite",
                      {{ConfigWriteFault::Write, ENOSPC}},
                      "writing the new file failed (No space left on device)"},
        SaveFaultCase{"DiskFullOnSync",
                      {{ConfigWriteFault::Sync, ENOSPC}},
                      "flushing the new file to disk failed (No space left on device)"},
        SaveFaultCase{"IoErrorOnSync",
                      {{ConfigWriteFault::Sync, EIO}},
                      "flushing the new file to disk failed (Input/output error)"},
        SaveFaultCase{"DiskFullOnClose",
                      {{ConfigWriteFault::Close, ENOSPC}},
                      "closing the new file failed (No space left on device)"},
        SaveFaultCase{"RenameRefused",
                      {{ConfigWriteFault::Rename, EPERM}},
                      "the new file cannot be put in its place (Operation not permitted)"}),
    [](const ::testing::TestParamInfo<SaveFaultCase>& row) { return row_name(row.param.what); });

// The same for real: a folder that takes no new file while the file itself is writable.
// The file is not rewritten in place (a crash or a full disk half-way would lose it).
TEST_F(Settings, ReadOnlyFolderMeansNoSaveAndNoRewriteInPlace) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    const std::string original = "[Device 0001]\n\nName = Old\n\n\n";
    load(original);
    set_device_name(device_settings(1), "New");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    const SaveOutcome o = save_and_listen();
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.reports, std::vector<std::string>{"the settings were not saved to \"" + path +
                                                  "\": no new file can be created in the folder "
                                                  "\"" +
                                                  dir.path().string() + "\" (Permission denied)"});
    EXPECT_EQ(read_file(path), original);
    ASSERT_TRUE(save_settings());
    EXPECT_EQ(read_file(path), "[Device 0001]\n\nName = New\n\n\n");
}

// An unreadable file is kept aside before the first save; when that fails, nothing is
// written, the user is told why, and a later save keeps it and writes.
TEST_F(Settings, FailureToKeepTheUnreadableFileIsReported) {
    const std::string original = "[Device 0001]\nName = Before\nbroken line\n[Device 0002]\n";
    write_file(path, original);
    EXPECT_FALSE(load_settings(path.c_str()));
    set_device_name(device_settings(1), "After");
    config_inject_write_fault_for_testing(ConfigWriteFault::KeepLink);
    config_inject_write_fault_for_testing(ConfigWriteFault::KeepCopy, ENOSPC);
    SaveOutcome o = save_and_listen();
    EXPECT_FALSE(o.ok);
    const std::string message = "the settings were not saved to \"" + path +
                                "\": it could not be read at start-up (line 3: invalid dictionary "
                                "line syntax), and keeping it aside failed (No space left on "
                                "device)";
    EXPECT_EQ(o.reports, std::vector<std::string>{message});
    EXPECT_EQ(o.said, "vekmonitor: " + message + "\n");
    EXPECT_EQ(read_file(path), original);
    EXPECT_EQ(folder_files(), std::vector<std::string>{"vekmonitor.conf"});

    // Without hard links the file is kept as a copy.
    config_inject_write_fault_for_testing(ConfigWriteFault::None);
    config_inject_write_fault_for_testing(ConfigWriteFault::KeepLink);
    o = save_and_listen();
    EXPECT_TRUE(o.ok);
    EXPECT_TRUE(o.reports.empty());
    const std::vector<std::string> files = folder_files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(read_file(dir.file(files[1])), original);
    EXPECT_EQ(read_file(path), "[Device 0001]\n\nName = After\n\n\n");
    struct stat kept {
    }, now{};
    ASSERT_EQ(::stat(dir.file(files[1]).c_str(), &kept), 0);
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
    EXPECT_NE(kept.st_ino, now.st_ino);
}

// A file too large to read is kept aside as a link, not copied: instant, and no room
// needed (the file here is a sparse file of 64 GiB).
TEST_F(Settings, FileTooLargeIsRefusedAndKeptAsIs) {
    const off_t huge = off_t{64} << 30;
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, huge), 0) << std::strerror(errno);
        ::close(fd);
    }
    EXPECT_FALSE(load_settings(path.c_str()));
    EXPECT_STREQ(config_error_message(settings_store()), "file too large (max 16 MiB)");
    EXPECT_EQ(settings_load_problem(),
              path +
                  " could not be read: it is 68719476736 bytes long, more than the 16 MiB a "
                  "settings file may have; none of it is used");
    set_device_name(device_settings(1), "Fresh");
    const SaveOutcome o = save_and_listen();
    ASSERT_TRUE(o.ok) << o.said;
    const std::vector<std::string> files = folder_files();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(fs::file_size(dir.file(files[1])), static_cast<uintmax_t>(huge));
    EXPECT_NE(o.said.find(files[1]), std::string::npos) << o.said;
    EXPECT_EQ(read_file(path), "[Device 0001]\n\nName = Fresh\n\n\n");
}

TEST(ConfigFile, SizeLimitOfReadAndWrite) {
    vek_test::TempDir dir;
    const std::string path = dir.file("a.conf");
    std::string text = "[D a]\nk = v\n";
    const std::string filler = "# " + std::string(1000, '.') + "\n";
    while (text.size() + filler.size() <= kConfigMaxFileSize) text += filler;
    if (text.size() < kConfigMaxFileSize)
        text += std::string(kConfigMaxFileSize - text.size() - 1, '#') + "\n";
    ASSERT_EQ(text.size(), kConfigMaxFileSize);
    write_file(path, text);
    ConfigStorePtr store(config_new());
    EXPECT_TRUE(config_read(store.get(), path.c_str())) << config_error_detail(store.get());
    EXPECT_STREQ(config_get(store.get(), "D", "a", "k"), "v");
    write_file(path, text + "\n");
    EXPECT_FALSE(config_read(store.get(), path.c_str()));
    EXPECT_STREQ(config_error_message(store.get()), "file too large (max 16 MiB)");

    // The writer does not make a file that the reader would refuse.
    write_file(path, "[D a]\nk = old\n");
    ConfigStorePtr big(config_new());
    std::string value;  // a list value, written as lines of the same key
    while (value.size() < (size_t{1} << 20)) value += std::string(999, 'v') + ",";
    value += "v";
    for (int i = 0; i < 17; ++i)
        ASSERT_TRUE(
            config_set(big.get(), "D", "a", ("k" + std::to_string(i)).c_str(), value.c_str()));
    EXPECT_FALSE(config_write(big.get(), path.c_str()));
    EXPECT_STREQ(config_error_detail(big.get()), "the settings would be larger than 16 MiB");
    EXPECT_EQ(read_file(path), "[D a]\nk = old\n");
}

// ---- Paths that are not regular files ---------------------------------------------------

struct NotAFileCase {
    const char* what;
    std::function<std::string(const std::string& in_dir)> make;  // returns the path to use
    const char* reason;
    bool try_save;  // never on a device node of the system
};

void PrintTo(const NotAFileCase& c, std::ostream* os) { *os << c.what; }

class NotAFile : public Settings, public ::testing::WithParamInterface<NotAFileCase> {};

// The load returns at once (a FIFO without a writer must not block it), says why, reads
// nothing, copies nothing; a save fails with the reason and leaves the path as it was.
TEST_P(NotAFile, IsNeitherReadNorKeptNorReplaced) {
    const std::string target = GetParam().make(path);
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    const std::vector<std::string> files = folder_files();

    auto loaded = std::async(std::launch::async, [&] { return load_settings(target.c_str()); });
    if (loaded.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Release a reader stuck in open() on the FIFO before failing.
        const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        loaded.wait();
        FAIL() << "loading " << target << " blocked";
    }
    EXPECT_FALSE(loaded.get());
    EXPECT_EQ(settings_load_problem(),
              target + " could not be read: " + GetParam().reason + "; none of it is used");
    EXPECT_EQ(config_type_count(settings_store()), 0);

    if (GetParam().try_save) {
        set_device_name(device_settings(1), "x");
        for (int attempt = 0; attempt < 2; ++attempt) {
            const SaveOutcome o = save_and_listen();
            EXPECT_FALSE(o.ok);
            EXPECT_EQ(o.reports, std::vector<std::string>{"the settings were not saved to \"" +
                                                          target + "\": " + GetParam().reason});
        }
    }
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(folder_files(), files);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotAFile,
    ::testing::Values(NotAFileCase{"Folder",
                                   [](const std::string& p) {
                                       fs::create_directory(p);
                                       return p;
                                   },
                                   "it is a folder, not a regular file", true},
                      NotAFileCase{"Fifo",
                                   [](const std::string& p) {
                                       EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
                                       return p;
                                   },
                                   "it is a FIFO, not a regular file", true},
                      NotAFileCase{"LinkToAFifo",
                                   [](const std::string& p) {
                                       EXPECT_EQ(::mkfifo((p + ".fifo").c_str(), 0600), 0);
                                       fs::create_symlink(p + ".fifo", p);
                                       return p;
                                   },
                                   "it is a FIFO, not a regular file", true},
                      NotAFileCase{"DeviceNode",
                                   [](const std::string&) { return std::string("/dev/zero"); },
                                   "it is a device, not a regular file", false}),
    [](const ::testing::TestParamInfo<NotAFileCase>& row) { return row_name(row.param.what); });

// ---- What the load says about the file ---------------------------------------------------

struct LoadProblemCase {
    const char* what;
    std::function<void(const std::string& path)> make;
    const char* problem;  // after the path; "" for none
};

void PrintTo(const LoadProblemCase& c, std::ostream* os) { *os << c.what; }

class LoadProblem : public Settings, public ::testing::WithParamInterface<LoadProblemCase> {};

TEST_P(LoadProblem, IsOneLineNamingTheFile) {
    GetParam().make(path);
    load_settings(path.c_str());
    const std::string problem = GetParam().problem;
    EXPECT_EQ(settings_load_problem(), problem.empty() ? "" : path + problem);
    // A save changes nothing of it (it tells what happened at start-up).
    save_and_listen();
    EXPECT_EQ(settings_load_problem(), problem.empty() ? "" : path + problem);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LoadProblem,
    ::testing::Values(
        LoadProblemCase{"Missing", [](const std::string&) {}, ""},
        LoadProblemCase{"DanglingLink",
                        [](const std::string& p) { fs::create_symlink(p + ".nowhere", p); }, ""},
        LoadProblemCase{"ReadWhole", [](const std::string& p) { write_file(p, "[Device 1]\n"); },
                        ""},
        LoadProblemCase{"BadHeader",
                        [](const std::string& p) { write_file(p, "[Device 1]\nName = a\n[x\n"); },
                        " line 3: invalid header syntax (a section line is \"[Type]\" or \"[Type "
                        "Name]\"); line 3 and the lines after it are not used"},
        LoadProblemCase{"BadKeyLine",
                        [](const std::string& p) {
                            write_file(p, "[Device 1]\nName = a\nLine:0=Pump\nLine:1 = Fan\n");
                        },
                        " line 3: invalid dictionary line syntax (a line is \"[Section]\" or "
                        "\"Key = value\"); line 3 and the lines after it are not used"},
        LoadProblemCase{"LinkLoop",
                        [](const std::string& p) {
                            fs::create_symlink(p + ".b", p);
                            fs::create_symlink(p, p + ".b");
                        },
                        " could not be read: Too many levels of symbolic links; none of it is "
                        "used"}),
    [](const ::testing::TestParamInfo<LoadProblemCase>& row) { return row_name(row.param.what); });

TEST_F(Settings, LinkLoopIsNotReplaced) {
    fs::create_symlink(path + ".b", path);
    fs::create_symlink(path, path + ".b");
    EXPECT_FALSE(load_settings(path.c_str()));
    set_device_name(device_settings(1), "x");
    const SaveOutcome o = save_and_listen();
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.reports,
              std::vector<std::string>{"the settings were not saved to \"" + path +
                                       "\": its symbolic link cannot be followed (Too many "
                                       "levels of symbolic links)"});
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_TRUE(fs::is_symlink(path + ".b"));
}

// ---- A symbolic link is written through, even when its file does not exist yet ----------

struct LinkCase {
    const char* what;
    const char* link_to;  // what the link holds; $DIR is the test folder
    const char* file;     // the file the save must create, under the test folder
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.what; }

class DanglingLink : public Settings, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(DanglingLink, SaveCreatesTheFileItNamesAndKeepsTheLink) {
    fs::create_directory(dir.file("mine"));
    std::string to = GetParam().link_to;
    if (size_t at = to.find("$DIR"); at != std::string::npos)
        to.replace(at, 4, dir.path().string());
    fs::create_symlink(to, path);
    fs::create_symlink("mine/settings.conf", dir.file("second"));
    EXPECT_FALSE(load_settings(path.c_str()));
    EXPECT_EQ(settings_load_problem(), "");
    set_device_name(device_settings(1), "Through");
    const SaveOutcome o = save_and_listen();
    ASSERT_TRUE(o.ok) << o.said;
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_EQ(fs::read_symlink(path).string(), to);
    EXPECT_EQ(read_file(dir.file(GetParam().file)), "[Device 0001]\n\nName = Through\n\n\n");
    EXPECT_EQ(read_file(path), "[Device 0001]\n\nName = Through\n\n\n");
}

INSTANTIATE_TEST_SUITE_P(
    Links, DanglingLink,
    ::testing::Values(LinkCase{"Absolute", "$DIR/mine/settings.conf", "mine/settings.conf"},
                      LinkCase{"Relative", "mine/settings.conf", "mine/settings.conf"},
                      LinkCase{"LinkToALink", "second", "mine/settings.conf"}),
    [](const ::testing::TestParamInfo<LinkCase>& row) { return row_name(row.param.what); });

// ---- Temporary files of saves that did not finish ----------------------------------------

// A child process that holds the writer's lock on a file, as a save does while it writes,
// until told to end (or at once: a writer killed mid-way).
class LockHolder {
  public:
    LockHolder(const std::string& file, bool stay) {
        int ready[2], go[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(go), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            const bool held = fd >= 0 && ::flock(fd, LOCK_EX) == 0 && ::write(fd, "part", 4) == 4;
            const char c = held ? 'y' : 'n';
            if (::write(ready[1], &c, 1) != 1 || !stay) ::_exit(0);
            char ignored;
            while (::read(go[0], &ignored, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(go[0]);
        go_ = go[1];
        pollfd p{ready[0], POLLIN, 0};
        char c = 'n';
        EXPECT_EQ(::poll(&p, 1, 20000), 1) << "the lock holder did not start";
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, 'y');
        ::close(ready[0]);
        if (!stay) end();
    }
    ~LockHolder() { end(); }
    void end() {
        if (go_ >= 0) ::close(go_);
        go_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int go_ = -1;
};

enum class Leftover { PlainFile, DeadWriter, LiveWriter, Folder, Link };

struct TempCase {
    const char* what;
    Leftover kind;
    const char* name;
    bool removed;
};

void PrintTo(const TempCase& c, std::ostream* os) { *os << c.what; }

class EarlierTemp : public Settings, public ::testing::WithParamInterface<TempCase> {};

TEST_P(EarlierTemp, IsRemovedByASuccessfulSaveOnlyWhenItsWriterIsGone) {
    load("[Device 0001]\nName = a\n");
    const std::string file = dir.file(GetParam().name);
    std::unique_ptr<LockHolder> writer;
    switch (GetParam().kind) {
        case Leftover::PlainFile:
            write_file(file, "[Device 0001]\n\nNa");
            break;
        case Leftover::DeadWriter:
            writer = std::make_unique<LockHolder>(file, false);
            break;
        case Leftover::LiveWriter:
            writer = std::make_unique<LockHolder>(file, true);
            break;
        case Leftover::Folder:
            fs::create_directory(file);
            break;
        case Leftover::Link:
            write_file(dir.file("elsewhere"), "x");
            fs::create_symlink(dir.file("elsewhere"), file);
            break;
    }
    set_device_name(device_settings(1), "b");
    ASSERT_TRUE(save_settings());
    EXPECT_EQ(read_file(path), "[Device 0001]\n\nName = b\n\n\n");
    EXPECT_EQ(fs::exists(fs::symlink_status(file)), !GetParam().removed);
    if (GetParam().kind == Leftover::Link) {
        EXPECT_EQ(read_file(dir.file("elsewhere")), "x");
    }
    if (GetParam().kind == Leftover::LiveWriter) {
        EXPECT_EQ(read_file(file), "part");
        writer->end();  // the writer dies: its file is left behind, for the next save
        ASSERT_TRUE(save_settings());
        EXPECT_FALSE(fs::exists(file));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Leftovers, EarlierTemp,
    ::testing::Values(
        TempCase{"DeadWriter", Leftover::DeadWriter, "vekmonitor.conf.tmp-4242-0", true},
        TempCase{"NeverLocked", Leftover::PlainFile, "vekmonitor.conf.tmp-17-3", true},
        TempCase{"LiveWriter", Leftover::LiveWriter, "vekmonitor.conf.tmp-4243-0", false},
        TempCase{"OtherFilesTemp", Leftover::PlainFile, "other.conf.tmp-17-0", false},
        TempCase{"NotANumber", Leftover::PlainFile, "vekmonitor.conf.tmp-17-x", false},
        TempCase{"NoAttempt", Leftover::PlainFile, "vekmonitor.conf.tmp-17", false},
        TempCase{"LongerName", Leftover::PlainFile, "vekmonitor.conf.tmp-17-0.bak", false},
        TempCase{"Folder", Leftover::Folder, "vekmonitor.conf.tmp-17-0", false},
        TempCase{"Link", Leftover::Link, "vekmonitor.conf.tmp-17-0", false}),
    [](const ::testing::TestParamInfo<TempCase>& row) { return row_name(row.param.what); });

std::vector<std::string> temp_files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".tmp-") != std::string::npos)
            names.push_back(e.path().filename().string());
    return names;
}

// Saves killed at random points of their work leave temporary files; the next save that
// succeeds removes every one of them.
TEST_F(Settings, SavesKilledMidWayLeaveNothingAfterTheNextSave) {
    load("");
    for (int id = 0; id < 5000; ++id)
        set_device_name(device_settings(id), "Switch cabinet " + std::to_string(id));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int kills = 0;
    while (temp_files(dir.path()).size() < 2 && kills < 100 &&
           std::chrono::steady_clock::now() < deadline) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (;;) save_settings();
        }
        // Kill it while one of its saves is writing.
        const size_t before = temp_files(dir.path()).size();
        while (temp_files(dir.path()).size() == before &&
               std::chrono::steady_clock::now() < deadline) {
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ++kills;
    }
    ASSERT_GE(temp_files(dir.path()).size(), 2u) << "after " << kills << " kills";
    set_device_name(device_settings(1), "Last");
    ASSERT_TRUE(save_settings());
    EXPECT_TRUE(temp_files(dir.path()).empty());
    settings_reset_for_testing();
    ASSERT_TRUE(load_settings(path.c_str()));
    EXPECT_EQ(device_name(device_settings(1)), "Last");
    EXPECT_EQ(device_name(device_settings(4999)), "Switch cabinet 4999");
}

}  // namespace
