// Child processes for the end-to-end tests (a JACK server, a host, a tone generator):
// started with extra environment variables, ended by their own pid when the test is
// done, and killed with the test program if it dies first.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tp {

class Proc {
public:
    Proc() = default;
    Proc(const Proc&) = delete;
    Proc& operator=(const Proc&) = delete;
    ~Proc() { stop(); }

    // Starts argv[0] (searched on PATH) with `env` added to the environment; stdout and
    // stderr go to `log` (appended) when it is not empty.
    bool start(const std::vector<std::string>& argv,
               const std::vector<std::pair<std::string, std::string>>& env, const std::string& log = "") {
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            setpgid(0, 0);
            for (const auto& e : env) setenv(e.first.c_str(), e.second.c_str(), 1);
            if (!log.empty() && !freopen(log.c_str(), "a", stdout)) _exit(126);
            if (!log.empty()) dup2(fileno(stdout), fileno(stderr));
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        return true;
    }

    bool running() {
        if (pid_ <= 0) return false;
        if (waitpid(pid_, &status_, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    // Ends the process (SIGTERM, then SIGKILL after `graceMs`) and reaps it.
    void stop(int graceMs = 2000) {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < graceMs / 10; ++i) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        pid_ = -1;
    }

    // Waits for the process to end by itself; its exit code, or -1 on a timeout or a
    // signal.
    int wait(int timeoutMs) {
        for (int i = 0; i < timeoutMs / 10 && pid_ > 0; ++i) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (pid_ > 0) stop();
        return -1;
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
};

// Runs a command to its end (at most `timeoutMs`); its exit code, or -1.
inline int run(const std::vector<std::string>& argv,
               const std::vector<std::pair<std::string, std::string>>& env, int timeoutMs = 20000,
               const std::string& log = "") {
    Proc p;
    if (!p.start(argv, env, log)) return -1;
    return p.wait(timeoutMs);
}

}   // namespace tp
