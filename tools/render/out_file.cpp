// Temporaries beside the output, their registry and the signal watcher.
#include "out_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

namespace k70r {

namespace {

// The temporaries that exist now. The watcher holds the lock until the program ends, so
// no rename can slip in after the cleanup.
std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}
std::set<std::string>& registry() {
    static std::set<std::string> s;
    return s;
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}
std::string base_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The mode a plain new file gets: 0666 less the umask (mkstemp creates 0600).
mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return mode_t(0666) & ~mask;
}

// Creates and registers the temporary for f.path; its descriptor, or -1 with *err.
int make_temporary(OutFile& f, std::string* err) {
    // Hidden, unique and recognisable: ".NAME.XXXXXX.part" in the output's folder.
    std::string tmpl = folder_of(f.path) + "/." + base_of(f.path) + ".XXXXXX.part";
    int fd;
    {
        std::lock_guard<std::mutex> lock(registry_mutex());
        fd = mkstemps(tmpl.data(), 5);
        if (fd >= 0) registry().insert(tmpl);
    }
    if (fd < 0) {
        *err = "cannot write " + f.path + ": " + std::strerror(errno);
        return -1;
    }
    f.tmp = tmpl;
    (void)!fchmod(fd, new_file_mode());   // failing, only the permissions would differ
    return fd;
}

// Renames the temporary to the final name (the temporary is gone either way).
bool rename_temporary(OutFile& f, std::string* err) {
    std::lock_guard<std::mutex> lock(registry_mutex());
    const bool ok = std::rename(f.tmp.c_str(), f.path.c_str()) == 0;
    if (!ok) {
        *err = "cannot write " + f.path + ": " + std::strerror(errno);
        unlink(f.tmp.c_str());
    }
    registry().erase(f.tmp);
    f.tmp.clear();
    return ok;
}

}   // namespace

bool out_open(OutFile& f, const std::string& path, SF_INFO& info, std::string* err) {
    f = OutFile{};
    f.path = path;
    f.fd = make_temporary(f, err);
    if (f.fd < 0) return false;
    f.sf = sf_open_fd(f.fd, SFM_WRITE, &info, SF_FALSE);
    if (!f.sf) {
        *err = "cannot write " + path + ": " + sf_strerror(nullptr);
        out_discard(f);
        return false;
    }
    sf_command(f.sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return true;
}

bool out_write(OutFile& f, const float* frames, uint64_t n) {
    return sf_writef_float(f.sf, frames, sf_count_t(n)) == sf_count_t(n);
}

bool out_commit(OutFile& f, std::string* err) {
    const int closed = sf_close(f.sf);
    f.sf = nullptr;
    if (closed != 0) {
        *err = "cannot write " + f.path + ": " + sf_error_number(closed);
        out_discard(f);
        return false;
    }
    // On the disk before it takes the output's name: a crash never leaves a named but
    // empty file.
    const bool synced = fsync(f.fd) == 0;
    const int saved = errno;
    const bool closed_fd = close(f.fd) == 0;
    f.fd = -1;
    if (!synced || !closed_fd) {
        *err = "cannot write " + f.path + ": " + std::strerror(synced ? errno : saved);
        out_discard(f);
        return false;
    }
    return rename_temporary(f, err);
}

bool write_whole_file(const std::string& path, const std::string& data, std::string* err) {
    OutFile f;
    f.path = path;
    const int fd = make_temporary(f, err);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t w = write(fd, data.data() + done, data.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += size_t(w);
    }
    const bool written = done == data.size() && fsync(fd) == 0;
    const int saved = errno;
    if (close(fd) != 0 || !written) {
        *err = "cannot write " + path + ": " + std::strerror(written ? errno : saved);
        out_discard(f);
        return false;
    }
    return rename_temporary(f, err);
}

void out_discard(OutFile& f) {
    if (f.sf) sf_close(f.sf);
    f.sf = nullptr;
    if (f.fd >= 0) close(f.fd);
    f.fd = -1;
    if (f.tmp.empty()) return;
    std::lock_guard<std::mutex> lock(registry_mutex());
    unlink(f.tmp.c_str());
    registry().erase(f.tmp);
    f.tmp.clear();
}

void watch_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) return;
        registry_mutex().lock();   // held: no temporary is renamed from now on
        for (const std::string& t : registry()) unlink(t.c_str());
        // End the program by the signal itself, as if nothing had caught it.
        signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        raise(sig);
        _exit(128 + sig);
    }).detach();
}

}   // namespace k70r
