// Saving and loading plug-in state through memory streams, optionally faulty
// (errors after N bytes, short reads and writes) to test a plug-in's stream handling.
#include "clhost/clhost.h"

#include <algorithm>
#include <cstring>

namespace clh {

namespace {

struct MemStream {
    std::string* sink = nullptr;        // save
    const std::string* src = nullptr;   // load
    uint64_t pos = 0;
    StreamFault fault;
    StreamLog log;
};

// Bytes this call may move, or a negative value: the call fails.
int64_t allowed(MemStream& m, uint64_t want) {
    // Counted before the call can be refused, so failed calls show in the log too.
    ++m.log.calls;
    // Bytes moved use up the limit, not calls: fail_after 10 with max_chunk 4 lets 4, 4 and 2
    // bytes through, then each further call fails. This test also keeps the subtraction below from
    // wrapping under zero.
    if (m.fault.fail_after >= 0 && m.log.bytes >= static_cast<uint64_t>(m.fault.fail_after)) return -1;
    uint64_t n = want;
    if (m.fault.max_chunk > 0) n = std::min<uint64_t>(n, m.fault.max_chunk);
    if (m.fault.fail_after >= 0)
        n = std::min<uint64_t>(n, static_cast<uint64_t>(m.fault.fail_after) - m.log.bytes);
    return static_cast<int64_t>(n);
}

int64_t CLAP_ABI s_write(const clap_ostream_t* s, const void* buf, uint64_t size) {
    MemStream& m = *static_cast<MemStream*>(s->ctx);
    int64_t n = allowed(m, size);
    if (n < 0) return m.fault.fail_return;
    // Only the allowed part is taken and its count returned, so the caller has to offer the
    // remaining bytes again.
    m.sink->append(static_cast<const char*>(buf), static_cast<size_t>(n));
    m.log.bytes += static_cast<uint64_t>(n);
    return n;
}

int64_t CLAP_ABI s_read(const clap_istream_t* s, void* buf, uint64_t size) {
    MemStream& m = *static_cast<MemStream*>(s->ctx);
    int64_t n = allowed(m, size);
    if (n < 0) return m.fault.fail_return;
    uint64_t left = m.src->size() - m.pos;
    // At the end of the data this becomes 0, the end of the stream; pos cannot pass the size, so
    // the subtraction above holds.
    n = static_cast<int64_t>(std::min<uint64_t>(static_cast<uint64_t>(n), left));
    std::memcpy(buf, m.src->data() + m.pos, static_cast<size_t>(n));
    m.pos += static_cast<uint64_t>(n);
    m.log.bytes += static_cast<uint64_t>(n);
    return n;
}

}   // namespace

bool save_state(const Instance& in, std::string* out, const StreamFault& f, StreamLog* log) {
    if (!in.state) return false;
    std::string data;
    MemStream m;
    m.sink = &data;
    m.fault = f;
    clap_ostream_t os{&m, s_write};
    bool ok = in.state->save(in.plugin, &os);
    // Handed out even when save failed, with the bytes written before the failure.
    if (out) *out = data;
    if (log) *log = m.log;
    return ok;
}

bool load_state(const Instance& in, const std::string& data, const StreamFault& f, StreamLog* log) {
    if (!in.state) return false;
    MemStream m;
    m.src = &data;
    m.fault = f;
    // The stream and its context live in this stack frame, so the plug-in may use them only until
    // load returns.
    clap_istream_t is{&m, s_read};
    bool ok = in.state->load(in.plugin, &is);
    if (log) *log = m.log;
    return ok;
}

}   // namespace clh
