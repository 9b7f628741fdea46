// The host's side of the ABI: the objects the plug-in calls back.
#include <algorithm>
#include <cstring>

#include "v3host/v3host.h"

namespace v3h {

namespace {

// The inherited FUnknown functions come first in memory, then the interface's own, which is the
// layout a plug-in indexes through the object pointer. Aggregate initialisation follows the same
// order: the first inner braces of each table below fill query, ref and unref, the second the
// interface.
struct StreamVtbl : v3_funknown {
    v3_bstream stream;
};
struct HandlerVtbl : v3_funknown {
    v3_component_handler handler;
};
struct Handler2Vtbl : v3_funknown {
    v3_component_handler2 handler2;
};

bool is(const v3_tuid a, const v3_tuid b) { return v3_tuid_match(a, b); }

// FUnknown of an object whose own address is the interface pointer, answering `iid`.
template <class T>
v3_result answer(T* self, const v3_tuid iid, const uint8_t* own, void** obj) {
    // `own` is the object's main interface id. Handing out `self` for it works only because the
    // table pointer is the first member of each type used here, so the object's address is also a
    // valid interface pointer.
    if (is(iid, v3_funknown_iid) || is(iid, own)) {
        ++self->refs;
        *obj = self;
        return V3_OK;
    }
    *obj = nullptr;
    // A refused query clears `*obj` and leaves the count alone, so the caller owes no unref.
    return V3_NO_INTERFACE;
}

// ---------------------------------------------------------------- IBStream

Stream& st(void* self) { return *static_cast<Stream*>(self); }

// The count starts at 0 and only records what the plug-in takes and gives back. Reaching zero
// frees nothing, because the host side owns the Stream.
const StreamVtbl STREAM_VTBL = {
    {[](void* self, const v3_tuid iid, void** obj) { return answer(&st(self), iid, v3_bstream_iid, obj); },
     [](void* self) -> uint32_t { return uint32_t(++st(self).refs); },
     [](void* self) -> uint32_t { return uint32_t(--st(self).refs); }},
    {[](void* self, void* buf, int32_t n, int32_t* got) -> v3_result {
         Stream& s = st(self);
         // A seek may leave the position beyond the end, so the remainder is clamped to 0 instead
         // of going negative.
         const int64_t left = std::max<int64_t>(0, int64_t(s.bytes.size()) - s.pos);
         // With 10 bytes, position 8 and n = 4, left is 2 and k is 2, so the read is short. A
         // negative n reads nothing.
         const int32_t k = n < 0 ? 0 : int32_t(std::min<int64_t>(n, left));
         if (k) std::memcpy(buf, s.bytes.data() + s.pos, size_t(k));
         s.pos += k;
         if (got) *got = k;
         // A short read still counts as success, and `*got` tells the caller how much arrived.
         // V3_FALSE means bytes were asked for and none were left, or n was negative.
         return k > 0 || n == 0 ? V3_OK : V3_FALSE;
     },
     [](void* self, void* buf, int32_t n, int32_t* put) -> v3_result {
         Stream& s = st(self);
         if (n < 0) return V3_INVALID_ARG;
         // Writing overwrites in place and grows the buffer only when needed. With 4 bytes,
         // position 6 and n = 3, the size becomes 9 and the skipped bytes 4 and 5 are zero.
         if (s.bytes.size() < size_t(s.pos) + size_t(n)) s.bytes.resize(size_t(s.pos) + size_t(n));
         std::memcpy(&s.bytes[size_t(s.pos)], buf, size_t(n));
         s.pos += n;
         if (put) *put = n;
         return V3_OK;
     },
     [](void* self, int64_t pos, int32_t mode, int64_t* result) -> v3_result {
         Stream& s = st(self);
         // Any mode other than SET or CUR counts from the end.
         const int64_t base = mode == V3_SEEK_SET ? 0 : mode == V3_SEEK_CUR ? s.pos : int64_t(s.bytes.size());
         // Only a target before the start is refused, and then the position stays as it was. A
         // target past the end is accepted: reads there return nothing and the next write fills
         // the gap.
         if (base + pos < 0) return V3_INVALID_ARG;
         s.pos = base + pos;
         if (result) *result = s.pos;
         return V3_OK;
     },
     [](void* self, int64_t* pos) -> v3_result {
         if (pos) *pos = st(self).pos;
         return V3_OK;
     }},
};

// ---------------------------------------------------------------- IParameterChanges

ParamChanges::Queue& qu(void* self) { return *static_cast<ParamChanges::Queue*>(self); }
ParamChanges& pc(void* self) { return *static_cast<ParamChanges*>(self); }

// The host's lists live as long as the block: their reference counts mean nothing.
uint32_t one(void*) { return 1; }

// `self` is a Queue inside ParamChanges::queue, so the pointer a plug-in holds is valid only while
// that ParamChanges exists. Queries here do not touch any count.
const v3_param_value_queue_cpp QUEUE_VTBL = {
    {[](void* self, const v3_tuid iid, void** obj) -> v3_result {
         *obj = is(iid, v3_funknown_iid) || is(iid, v3_param_value_queue_iid) ? self : nullptr;
         return *obj ? V3_OK : V3_NO_INTERFACE;
     },
     one, one},
    {[](void* self) -> v3_param_id { return qu(self).id; }, [](void* self) -> int32_t { return qu(self).n; },
     [](void* self, int32_t i, int32_t* offset, double* value) -> v3_result {
         ParamChanges::Queue& q = qu(self);
         if (i < 0 || i >= q.n) return V3_INVALID_ARG;
         if (offset) *offset = q.offset[i];
         if (value) *value = q.value[i];
         return V3_OK;
     },
     [](void* self, int32_t offset, double value, int32_t* index) -> v3_result {
         ParamChanges::Queue& q = qu(self);
         // The limit is the size of the offset and value arrays. It is tested before storing, so a
         // full queue keeps its points and `*index` is left unwritten.
         if (q.n == 256) return V3_FALSE;
         // Points are kept in the order they are added; nothing sorts them by offset.
         q.offset[q.n] = offset;
         q.value[q.n] = value;
         if (index) *index = q.n;
         ++q.n;
         return V3_OK;
     }},
};

const v3_param_changes_cpp CHANGES_VTBL = {
    {[](void* self, const v3_tuid iid, void** obj) -> v3_result {
         *obj = is(iid, v3_funknown_iid) || is(iid, v3_param_changes_iid) ? self : nullptr;
         return *obj ? V3_OK : V3_NO_INTERFACE;
     },
     one, one},
    {[](void* self) -> int32_t { return pc(self).n; },
     [](void* self, int32_t i) -> v3_param_value_queue** {
         ParamChanges& c = pc(self);
         // The cast relies on `vtbl` being the first member of Queue.
         return i >= 0 && i < c.n ? reinterpret_cast<v3_param_value_queue**>(&c.queue[i]) : nullptr;
     },
     [](void* self, v3_param_id* id, int32_t* index) -> v3_param_value_queue** {
         ParamChanges& c = pc(self);
         if (!id) return nullptr;
         // A parameter has at most one queue: asking again for a known id returns the existing
         // one, even when all 64 are taken.
         for (int32_t i = 0; i < c.n; ++i)
             if (c.queue[i].id == *id) {
                 if (index) *index = i;
                 return reinterpret_cast<v3_param_value_queue**>(&c.queue[i]);
             }
         if (c.n == 64) return nullptr;
         c.queue[c.n].id = *id;
         // clear() resets only the number of queues, so a reused slot still holds its old point
         // count and must be emptied here.
         c.queue[c.n].n = 0;
         if (index) *index = c.n;
         // The post-increment returns the slot just filled and then makes it visible to the count
         // and the lookups.
         return reinterpret_cast<v3_param_value_queue**>(&c.queue[c.n++]);
     }},
};

// ---------------------------------------------------------------- IComponentHandler

Handler& hd(void* self) { return *static_cast<Handler*>(self); }

// Both faces answer for both interfaces; each hands out its own pointer.
v3_result handlerQuery(Handler& h, const v3_tuid iid, void** obj) {
    // The second interface has its own table, so the address of `face2` is returned, not that of
    // the Handler. Both faces share one reference count.
    if (is(iid, v3_component_handler2_iid)) {
        ++h.refs;
        *obj = &h.face2;
        return V3_OK;
    }
    // FUnknown resolves to the Handler's own address whichever face was asked, so a plug-in
    // comparing identities sees one object.
    return answer(&h, iid, v3_component_handler_iid, obj);
}

const HandlerVtbl HANDLER_VTBL = {
    {[](void* self, const v3_tuid iid, void** obj) { return handlerQuery(hd(self), iid, obj); },
     [](void* self) -> uint32_t { return uint32_t(++hd(self).refs); },
     [](void* self) -> uint32_t { return uint32_t(--hd(self).refs); }},
    {[](void* self, v3_param_id id) -> v3_result {
         hd(self).calls.push_back({HandlerCall::Begin, id, 0.0});
         return V3_OK;
     },
     [](void* self, v3_param_id id, double v) -> v3_result {
         hd(self).calls.push_back({HandlerCall::Perform, id, v});
         return V3_OK;
     },
     [](void* self, v3_param_id id) -> v3_result {
         hd(self).calls.push_back({HandlerCall::End, id, 0.0});
         return V3_OK;
     },
     [](void* self, int32_t flags) -> v3_result {
         // Restart concerns no single parameter, so id is 0 and the flags travel in `value`; a
         // double holds every int32_t exactly.
         hd(self).calls.push_back({HandlerCall::Restart, 0, double(flags)});
         return V3_OK;
     }},
};

// Here `self` is the address of the Face2 member, not of the Handler, so the owner pointer leads
// back to it. Using hd() on this pointer would read the wrong memory.
Handler& hd2(void* self) { return *static_cast<Handler::Face2*>(self)->owner; }

const Handler2Vtbl HANDLER2_VTBL = {
    {[](void* self, const v3_tuid iid, void** obj) { return handlerQuery(hd2(self), iid, obj); },
     [](void* self) -> uint32_t { return uint32_t(++hd2(self).refs); },
     [](void* self) -> uint32_t { return uint32_t(--hd2(self).refs); }},
    {[](void* self, v3_bool state) -> v3_result {
         // Dirty calls go into the same list as the edits, which keeps the order across both
         // interfaces.
         hd2(self).calls.push_back({HandlerCall::Dirty, 0, double(state)});
         return V3_OK;
     },
     [](void*, const char*) -> v3_result { return V3_NOT_IMPLEMENTED; },
     [](void*) -> v3_result { return V3_NOT_IMPLEMENTED; },
     [](void*) -> v3_result { return V3_NOT_IMPLEMENTED; }},
};

// ---------------------------------------------------------------- IPlugFrame, IRunLoop

Frame& fr(void* self) { return *static_cast<Frame*>(self); }
Frame& loopFrame(void* self) { return *static_cast<Frame::LoopFace*>(self)->owner; }

// Serves both faces of a Frame. With offerRunLoop false the run loop is refused like an unknown
// interface, so a caller can present a host without one.
v3_result frameQuery(Frame& f, const v3_tuid iid, void** obj) {
    if (is(iid, v3_funknown_iid) || is(iid, v3_plugin_frame_iid)) *obj = &f.frameVtbl;
    else if (is(iid, v3_run_loop_iid) && f.offerRunLoop) *obj = &f.loop;
    else *obj = nullptr;
    if (!*obj) return V3_NO_INTERFACE;
    ++f.refs;
    return V3_OK;
}

const v3_plugin_frame_cpp FRAME_VTBL = {
    {[](void* self, const v3_tuid iid, void** obj) { return frameQuery(fr(self), iid, obj); },
     [](void* self) -> uint32_t { return uint32_t(++fr(self).refs); },
     [](void* self) -> uint32_t { return uint32_t(--fr(self).refs); }},
    {[](void* self, v3_plugin_view**, v3_view_rect* r) -> v3_result {
        // The request is only recorded; the view is not called back with the new size.
        if (r) fr(self).resizes.push_back(*r);
        return V3_OK;
    }},
};

const v3_run_loop_cpp LOOP_VTBL = {
    {[](void* self, const v3_tuid iid, void** obj) { return frameQuery(loopFrame(self), iid, obj); },
     [](void* self) -> uint32_t { return uint32_t(++loopFrame(self).refs); },
     [](void* self) -> uint32_t { return uint32_t(--loopFrame(self).refs); }},
    {[](void*, v3_event_handler**, int) -> v3_result { return V3_NOT_IMPLEMENTED; },
     [](void*, v3_event_handler**) -> v3_result { return V3_NOT_IMPLEMENTED; },
     [](void* self, v3_timer_handler** h, uint64_t ms) -> v3_result {
         // A period of 0 is refused. Registering the same handler twice makes two entries, and
         // each unregister removes the first match.
         if (!h || ms == 0) return V3_INVALID_ARG;
         loopFrame(self).timers.push_back({h, ms});
         return V3_OK;
     },
     [](void* self, v3_timer_handler** h) -> v3_result {
         auto& t = loopFrame(self).timers;
         const auto it =
             std::find_if(t.begin(), t.end(), [h](const Frame::Timer& x) { return x.handler == h; });
         if (it == t.end()) return V3_INVALID_ARG;
         t.erase(it);
         return V3_OK;
     }},
};

// ---------------------------------------------------------------- IHostApplication

HostApp& ha(void* self) { return *static_cast<HostApp*>(self); }

const v3_host_application_cpp APP_VTBL = {
    {[](void* self, const v3_tuid iid, void** obj) {
         return answer(&ha(self), iid, v3_host_application_iid, obj);
     },
     [](void* self) -> uint32_t { return uint32_t(++ha(self).refs); },
     [](void* self) -> uint32_t { return uint32_t(--ha(self).refs); }},
    {[](void*, v3_str_128 name) -> v3_result {
         // 128 is the full capacity of v3_str_128, in UTF-16 units.
         utf16("v3host", name, 128);
         return V3_OK;
     },
     [](void*, v3_tuid, v3_tuid, void** obj) -> v3_result {
         // The output is cleared so that a caller who ignores the result does not use a stale
         // pointer.
         if (obj) *obj = nullptr;
         return V3_NOT_IMPLEMENTED;
     }},
};

}   // namespace

Stream::Stream() : vtbl(&STREAM_VTBL) {}

ParamChanges::ParamChanges() : vtbl(&CHANGES_VTBL) {
    // Each queue gets its table once, here; clear() and reuse leave it in place.
    for (Queue& q : queue) q.vtbl = &QUEUE_VTBL;
}

// The host's way of filling the lists before a process call, with the same limits as the plug-in's
// calls in the tables above. With 64 queues in use, a new id fails but a known id still takes
// points until it has 256.
bool ParamChanges::add(uint32_t id, int32_t offset, double value) {
    Queue* q = nullptr;
    for (int32_t i = 0; i < n && !q; ++i)
        if (queue[i].id == id) q = &queue[i];
    if (!q) {
        if (n == 64) return false;
        q = &queue[n++];
        q->id = id;
        q->n = 0;
    }
    if (q->n == 256) return false;
    q->offset[q->n] = offset;
    q->value[q->n] = value;
    ++q->n;
    return true;
}

// `face2` keeps the address of this object. The atomic count makes Handler non-copyable, so that
// pointer cannot end up in a copy; Frame's `loop` relies on the same.
Handler::Handler() : vtbl(&HANDLER_VTBL), face2{&HANDLER2_VTBL, this} {}

size_t Handler::count(HandlerCall::Kind k) const {
    return size_t(
        std::count_if(calls.begin(), calls.end(), [k](const HandlerCall& c) { return c.kind == k; }));
}

Frame::Frame() : frameVtbl(&FRAME_VTBL), loop{&LOOP_VTBL, this} {}

// The caller decides when timers fire: the stored period is not consulted. Timers registered
// during a pass wait for the next one, and the result counts those present at the start.
int Frame::fire() {
    const std::vector<Timer> now = timers;   // a handler may unregister itself
    for (const Timer& t : now)
        (*reinterpret_cast<v3_timer_handler_cpp**>(t.handler))->timer.on_timer(t.handler);
    return int(now.size());
}

HostApp::HostApp() : vtbl(&APP_VTBL) {}

}   // namespace v3h
