// Writing an output file so that it is either complete or absent: the audio goes to a
// new temporary file in the output's own folder (same file system, so the final rename
// is atomic), which is renamed over the output only when everything was written. A
// failed or interrupted render leaves no half-written file, and an existing output is
// never replaced by a broken one.
//
// The temporaries still open are registered; SIGINT and SIGTERM remove them before the
// program ends (a watcher thread takes the signals, so no cleanup runs in a signal
// handler).
#pragma once

#include <sndfile.h>

#include <string>

namespace k70r {

struct OutFile {
    std::string path;   // the final name
    std::string tmp;    // the temporary beside it ("" when none is open)
    int fd = -1;        // the temporary's descriptor, kept to sync it before the rename
    SNDFILE* sf = nullptr;
};

// Creates the temporary for `path` (exclusively, never following a link) and opens it
// for writing with `info`. False with a one-line reason in *err.
bool out_open(OutFile& f, const std::string& path, SF_INFO& info, std::string* err);
// libsndfile's write; false when it wrote less.
bool out_write(OutFile& f, const float* frames, uint64_t n);
// Closes the temporary and renames it to the final name. False with a reason in *err;
// the temporary is gone either way.
bool out_commit(OutFile& f, std::string* err);
// Closes and removes the temporary (a failed render). Safe to call twice.
void out_discard(OutFile& f);

// Writes `data` as the whole of `path` the same way (a temporary, then a rename).
bool write_whole_file(const std::string& path, const std::string& data, std::string* err);

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (call before starting other
// threads, which inherit the mask) and starts the watcher that removes every registered
// temporary when one of them arrives, then ends the program by that signal.
void watch_signals();

}   // namespace k70r
