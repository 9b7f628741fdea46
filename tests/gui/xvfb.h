// A private Xvfb server for test programs that need a real X display.
//
//   Display* d = XOpenDisplay(xvfb::display());   // starts the server on first use
//
// The server runs on the first free display number from :90 upward (one whose
// /tmp/.X<n>-lock does not exist, that no other test program has locked, and which
// Xvfb manages to claim), is ready once
// XOpenDisplay succeeds on it, and is killed by its pid when the program exits. It
// also dies with the test program if that crashes (parent-death signal), so no
// server outlives its test. xvfb::display() returns null if no server could start.
// Include <gtest/gtest.h> before this header: Xlib defines macros such as None and
// Bool that break gtest's own headers.
#pragma once

#include <X11/Xlib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace xvfb {

class Server {
public:
    Server() = default;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    ~Server() { stop(); }

    // Starts Xvfb on the first free display from :first upward; true when it accepts
    // connections.
    //
    // Test programs run in parallel and may pick the same number at the same moment, so
    // each first takes an advisory lock of its own on the number (flock, released by
    // the kernel when the program ends, however it ends) before it starts a server.
    bool start(int first = 90, int last = 189) {
        for (int n = first; n <= last && pid_ <= 0; ++n) {
            if (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0) continue;
            const std::string lk = "/tmp/.k70-xvfb-" + std::to_string(n) + ".lock";
            const int fd = open(lk.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
            if (fd < 0) continue;
            if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
                close(fd);
                continue;
            }
            if (tryDisplay(n)) {
                lockFd_ = fd;
                return true;
            }
            close(fd);
        }
        return pid_ > 0;
    }

    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 200; ++i) {   // up to 2 s, then insist
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                if (lockFd_ >= 0) close(lockFd_);
                lockFd_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        if (lockFd_ >= 0) close(lockFd_);
        lockFd_ = -1;
    }

    const char* name() const { return pid_ > 0 ? name_.c_str() : nullptr; }
    pid_t pid() const { return pid_; }

private:
    bool tryDisplay(int n) {
        const std::string disp = ":" + std::to_string(n);
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(1);
            const int devnull = open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                dup2(devnull, 0);
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            // -noreset: without it the server resets whenever its last client disconnects,
            // and a connection opened during the reset fails.
            execlp("Xvfb", "Xvfb", disp.c_str(), "-screen", "0", "1280x1024x24", "-noreset", "-nolisten",
                   "tcp", "-nolisten", "local", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Ready when a client can connect; gone if Xvfb gave up (display taken).
        for (int i = 0; i < 1000; ++i) {   // up to 10 s
            if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
            if (Display* d = XOpenDisplay(disp.c_str())) {
                XCloseDisplay(d);
                pid_ = pid;
                name_ = disp;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return false;
    }

    pid_t pid_ = -1;
    int lockFd_ = -1;
    std::string name_;
};

// The program's shared server, started on first use and stopped at exit.
inline Server& shared() {
    static Server s;
    static const bool started = s.start();
    (void)started;
    return s;
}

// Display name of the shared server (e.g. ":90"), or null if none could start.
inline const char* display() { return shared().name(); }

}   // namespace xvfb
