// The settings file on disk: read without blocking and within a bound, replaced safely (a
// new file beside it, synced, then renamed into place), kept aside when it could not be
// read, and cleared of the temporary files that killed saves left behind.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "config_store_internal.h"

namespace {

// ---- Faults for tests: errno per step, 0 when the step is not to fail ----------------------

constexpr size_t kFaultSteps = static_cast<size_t>(ConfigWriteFault::KeepCopy) + 1;
std::array<int, kFaultSteps> g_faults{};

bool fault(ConfigWriteFault step) {
    const int e = g_faults[static_cast<size_t>(step)];
    if (e == 0) return false;
    errno = e;
    return true;
}

int usual_errno(ConfigWriteFault step) {
    switch (step) {
        case ConfigWriteFault::Open:
            return EACCES;  // a folder that does not let a file be created
        case ConfigWriteFault::Permissions:
        case ConfigWriteFault::KeepLink:
            return EPERM;  // a file system without hard links
        case ConfigWriteFault::Write:
        case ConfigWriteFault::KeepCopy:
            return ENOSPC;
        default:
            return EIO;
    }
}

// ---- Small helpers ---------------------------------------------------------------------------

// A descriptor closed when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now; false when the close failed (a write error may show only there).
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int fd_;
};

// The settings are read and written on one thread only.
std::string sys_error(int e) { return std::strerror(e); }

std::string not_regular(mode_t mode) {
    const char* kind = S_ISDIR(mode)                    ? "a folder"
                       : S_ISFIFO(mode)                 ? "a FIFO"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                       : S_ISSOCK(mode)                 ? "a socket"
                                                        : "something else";
    return std::string("it is ") + kind + ", not a regular file";
}

std::string too_large(long long size) {
    return "it is " + std::to_string(size) +
           " bytes long, more than the 16 MiB a settings file may have";
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool write_all(int fd, const char* data, size_t size) {
    for (size_t done = 0; done < size;) {
        const ssize_t w = ::write(fd, data + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

// The file that path names once the symbolic links of its last part are followed; it need
// not exist (a dangling link names the file to create). False, with errno, when the links
// cannot be followed (a loop).
bool follow_links(const std::string& path, std::string* target) {
    std::string p = path;
    for (int hops = 0;; ++hops) {
        struct stat lst {};
        if (::lstat(p.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) {
            *target = p;
            return true;
        }
        if (hops == 40) {
            errno = ELOOP;
            return false;
        }
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
        if (n < 0) return false;
        if (static_cast<size_t>(n) == sizeof buf) {
            errno = ENAMETOOLONG;
            return false;
        }
        const std::string to(buf, static_cast<size_t>(n));
        p = to[0] == '/' ? to : folder_of(p) + "/" + to;
    }
}

// ---- Temporary files and their writers -------------------------------------------------------
//
// A writer holds an advisory lock (flock) on its temporary file from just after creating it
// until the file is renamed into place or removed. The lock is held through a second
// descriptor of the same open file, so the checked close of the written descriptor does not
// release it. The kernel drops the lock when the writer dies, however it dies, so a file of
// the temporary-name form whose lock can be taken was left by a writer that is gone: it is
// removed after the next successful save. This holds across processes, pid namespaces and
// (with its lock emulation) NFS, where a pid check would not.

bool is_temp_name(std::string_view name, std::string_view base) {
    constexpr std::string_view kTmp = ".tmp-";
    if (name.size() <= base.size() + kTmp.size() || name.substr(0, base.size()) != base ||
        name.substr(base.size(), kTmp.size()) != kTmp)
        return false;
    name.remove_prefix(base.size() + kTmp.size());
    const auto digits = [](std::string_view s) {
        if (s.empty()) return false;
        for (char c : s)
            if (c < '0' || c > '9') return false;
        return true;
    };
    const size_t dash = name.find('-');
    return dash != std::string_view::npos && digits(name.substr(0, dash)) &&
           digits(name.substr(dash + 1));
}

// Takes the writer's lock on a temporary file just created. A cleaner may have found the
// file between its creation and this lock, taken it for abandoned and removed it: then the
// name no longer leads to this file (or the cleaner still holds the lock), and the writer
// starts over under another name (false). On a file system without locks the file is
// written unlocked, and a cleaner, which cannot lock it either, leaves it alone.
bool lock_new_temp(int fd, const std::string& temp, Fd* lock) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
    struct stat mine {
    }, named{};
    if (::fstat(fd, &mine) != 0 || ::stat(temp.c_str(), &named) != 0 || !same_file(mine, named))
        return false;
    lock->reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    return true;
}

// Removes the temporary files of target that no running writer holds.
void remove_abandoned_temps(const std::string& target) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder_of(target).c_str()), ::closedir);
    if (!dir) return;
    const int dfd = ::dirfd(dir.get());
    const std::string base = name_of(target);
    while (const dirent* e = ::readdir(dir.get())) {
        if (!is_temp_name(e->d_name, base)) continue;
        Fd fd(::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd) continue;
        struct stat held {
        }, named{};
        if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its writer is at work
        if (::fstatat(dfd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(held, named))
            continue;
        ::unlinkat(dfd, e->d_name, 0);
    }
}

}  // namespace

void config_inject_write_fault_for_testing(ConfigWriteFault f, int error) {
    if (f == ConfigWriteFault::None) {
        g_faults.fill(0);
        return;
    }
    g_faults[static_cast<size_t>(f)] = error != 0 ? error : usual_errno(f);
}

bool config_read_file(const std::string& path, std::string* data, const char** message,
                      std::string* detail) {
    const auto fail = [&](const char* m, std::string d) {
        *message = m;
        *detail = std::move(d);
        return false;
    };
    // Something that is not a regular file is not even opened (a device may act on an
    // open); the check on the opened descriptor below closes the race with a replacement,
    // and O_NONBLOCK keeps open() from waiting for the writer of a FIFO.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return fail(kConfigMsgNotRegular, not_regular(st.st_mode));
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return fail(kConfigMsgOpen, sys_error(errno));
    if (::fstat(fd.get(), &st) != 0) return fail(kConfigMsgOpen, sys_error(errno));
    if (!S_ISREG(st.st_mode)) return fail(kConfigMsgNotRegular, not_regular(st.st_mode));
    if (st.st_size > static_cast<off_t>(kConfigMaxFileSize))
        return fail(kConfigMsgTooLarge, too_large(static_cast<long long>(st.st_size)));
    data->clear();
    data->reserve(static_cast<size_t>(st.st_size) + 1);
    char buf[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(kConfigMsgOpen, sys_error(errno));
        if (got == 0) break;
        if (data->size() + static_cast<size_t>(got) > kConfigMaxFileSize)  // it grew meanwhile
            return fail(kConfigMsgTooLarge,
                        "it is larger than the 16 MiB a settings file may have");
        data->append(buf, static_cast<size_t>(got));
    }
    return true;
}

bool config_replace_file(const std::string& path, std::string_view data, const char** message,
                         std::string* detail) {
    const auto fail = [&](const char* m, std::string d) {
        if (message) *message = m;
        if (detail) *detail = std::move(d);
        return false;
    };
    if (path.empty()) return fail(kConfigMsgOpen, "no file name");
    // Through symbolic links to the file they name, which keeps the links.
    std::string target;
    if (!follow_links(path, &target))
        return fail(kConfigMsgOpen,
                    "its symbolic link cannot be followed (" + sys_error(errno) + ")");
    struct stat old {};
    const bool had_old = ::stat(target.c_str(), &old) == 0;
    if (had_old && !S_ISREG(old.st_mode)) return fail(kConfigMsgOpen, not_regular(old.st_mode));

    // The new file goes beside the old one (a rename within one folder is atomic). A
    // folder that does not take it means no save: rewriting the file in place could leave
    // it half written on a crash or a full disk, and the old content is what must survive.
    std::string temp;
    Fd fd;
    Fd lock;
    int create_errno = EEXIST;
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        temp = target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        if (fault(ConfigWriteFault::Open)) {
            create_errno = errno;
            break;
        }
        fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd) {
            if (errno == EEXIST) continue;
            create_errno = errno;
            break;
        }
        if (!lock_new_temp(fd.get(), temp, &lock)) fd.reset();
    }
    if (!fd)
        return fail(kConfigMsgOpen, "no new file can be created in the folder \"" +
                                        folder_of(target) + "\" (" + sys_error(create_errno) + ")");

    std::string why;
    const auto failed = [&](const char* what) {
        why = std::string(what) + " (" + sys_error(errno) + ")";
        return false;
    };
    bool ok = true;
    if (had_old) {
        // Keep owner and permissions; the owner can only be kept by a privileged user.
        if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
        }
        ok = (!fault(ConfigWriteFault::Permissions) &&
              ::fchmod(fd.get(), old.st_mode & 07777) == 0) ||
             failed("the new file cannot take the old file's permissions");
    }
    if (ok) {
        const bool half = g_faults[static_cast<size_t>(ConfigWriteFault::Write)] != 0;
        ok = (write_all(fd.get(), data.data(), half ? data.size() / 2 : data.size()) &&
              !(half && fault(ConfigWriteFault::Write))) ||
             failed("writing the new file failed");
    }
    ok = ok && ((!fault(ConfigWriteFault::Sync) && ::fsync(fd.get()) == 0) ||
                failed("flushing the new file to disk failed"));
    const bool closed = fd.close();
    ok = ok &&
         ((closed && !fault(ConfigWriteFault::Close)) || failed("closing the new file failed"));
    ok = ok && ((!fault(ConfigWriteFault::Rename) && ::rename(temp.c_str(), target.c_str()) == 0) ||
                failed("the new file cannot be put in its place"));
    if (!ok) {
        ::unlink(temp.c_str());
        return fail(kConfigMsgWrite, why);
    }
    Fd dir(::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) {
        // The new file is in place; a failed folder sync only weakens crash safety.
        (void)::fsync(dir.get());
    }
    lock.reset();
    remove_abandoned_temps(target);
    return true;
}

bool config_keep_file(const std::string& path, std::string* kept, std::string* detail) {
    kept->clear();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;  // gone meanwhile: nothing to keep
        *detail = sys_error(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *detail = not_regular(st.st_mode);
        return false;
    }
    Fd in(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in || ::fstat(in.get(), &st) != 0) {
        if (errno == ENOENT) return true;
        *detail = sys_error(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *detail = not_regular(st.st_mode);
        return false;
    }
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const std::string base = path + ".unreadable-" + stamp;
    const auto name_for = [&](int n) { return n == 1 ? base : base + "-" + std::to_string(n); };

    // A hard link to the very file that was opened and checked (through /proc, so nothing
    // else can slip in under the name): instant whatever the size, and it needs no room on
    // a full disk.
    const std::string opened = "/proc/self/fd/" + std::to_string(in.get());
    for (int n = 1; n < 1000; ++n) {
        if (fault(ConfigWriteFault::KeepLink)) break;
        if (::linkat(AT_FDCWD, opened.c_str(), AT_FDCWD, name_for(n).c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            *kept = name_for(n);
            return true;
        }
        if (errno != EEXIST) break;
    }

    // Where no link can be made (another file system, no hard links there): a copy.
    std::string name;
    Fd out;
    for (int n = 1; n < 1000 && !out; ++n) {
        name = name_for(n);
        out.reset(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777));
        if (!out && errno != EEXIST) break;
    }
    if (!out) {
        *detail = sys_error(errno);
        return false;
    }
    int copy_errno = 0;
    char buf[65536];
    for (;;) {
        const ssize_t got = ::read(in.get(), buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) break;
        if (got < 0 || fault(ConfigWriteFault::KeepCopy) ||
            !write_all(out.get(), buf, static_cast<size_t>(got))) {
            copy_errno = errno;
            break;
        }
    }
    if (copy_errno == 0 && ::fsync(out.get()) != 0) copy_errno = errno;
    if (!out.close() && copy_errno == 0) copy_errno = errno;
    if (copy_errno != 0) {
        *detail = sys_error(copy_errno);
        ::unlink(name.c_str());
        return false;
    }
    *kept = name;
    return true;
}
