// Building the instance chain for a file and running blocks through it.
#include "chain.h"

#include <algorithm>

namespace k70r {

namespace {

const char* port_type(uint32_t ch) { return ch == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO; }

// Port widths of a fresh instance, after asking for the file's width if it differs.
bool port_widths(clh::Instance& in, uint32_t want, uint32_t* ic, uint32_t* oc, std::string* err) {
    clh::PortInfo pi, po;
    if (!clh::audio_port_info(in, 0, true, &pi) || !clh::audio_port_info(in, 0, false, &po) ||
        pi.channel_count == 0 || po.channel_count == 0) {
        *err = "the plug-in has no audio input and output port";
        return false;
    }
    // Files wider than stereo make no request and are split over several instances by open_chain.
    // A refused request is no error: the widths read above stand. After an accepted one they are
    // read again, since the plug-in decides what it really has.
    if ((pi.channel_count != want || po.channel_count != want) && want <= 2) {
        std::vector<clh::PortRequest> r = {{true, 0, want, port_type(want)},
                                           {false, 0, want, port_type(want)}};
        if (clh::can_apply_ports(in, r) && clh::apply_ports(in, r)) {
            clh::audio_port_info(in, 0, true, &pi);
            clh::audio_port_info(in, 0, false, &po);
        }
    }
    *ic = pi.channel_count;
    *oc = po.channel_count;
    return true;
}

}   // namespace

bool open_chain(Chain& c, const clh::ModulePtr& m, const ChainSetup& s, std::string* err) {
    c = Chain{};
    c.file_ch = s.file_channels;
    c.block = s.block;
    size_t groups = 1;
    // The number of instances is known only once the first reports its input width, so the loop
    // starts with one and groups grows inside it. It is rounded up: 5 file channels on stereo
    // inputs need (5 + 2 - 1) / 2 = 3. The first instance's widths serve for the whole chain.
    for (size_t g = 0; g < groups; ++g) {
        clh::InstancePtr in = clh::create_instance(m, "", {}, err);
        if (!in) return false;
        if (g == 0) {
            if (!port_widths(*in, c.file_ch, &c.in_ch, &c.out_ch, err)) return false;
            groups = (c.file_ch + c.in_ch - 1) / c.in_ch;
        } else {
            uint32_t ic = 0, oc = 0;
            if (!port_widths(*in, c.file_ch, &ic, &oc, err)) return false;
        }
        // State, preset and single parameters are applied in this order, so a later one overrides
        // what an earlier one set.
        if (s.state && !clh::load_state(*in, *s.state)) {
            *err = in->state ? "the plug-in refused the state file" : "the plug-in has no state support";
            return false;
        }
        if (!s.preset.empty() && !clh::load_preset_by_name(*in, s.preset, err)) return false;
        if (!s.params.empty()) {
            std::vector<clh::ParamEvent> ev;
            for (const ParamAssign& a : s.params) ev.push_back({0, a.id, a.value});
            clh::params_flush(*in, ev);
        }
        clh::set_render_offline(*in, true);   // a file, not a stream: no pause is a gap
        if (!clh::activate(*in, s.sample_rate, 1, s.block) || !clh::start_processing(*in)) {
            *err = "the plug-in refused to activate at this sample rate";
            return false;
        }
        c.inst.push_back(std::move(in));
    }
    // Each channel buffer holds one block, so run_block must not be given more than s.block
    // frames.
    c.in.assign(c.inst.size() * c.in_ch, std::vector<float>(s.block, 0.0f));
    c.out.assign(c.inst.size() * c.out_ch, std::vector<float>(s.block, 0.0f));
    return true;
}

bool run_block(Chain& c, const float* in, float* out, uint32_t frames) {
    const uint32_t fc = c.file_ch;
    bool ok = true;
    for (size_t g = 0; g < c.inst.size(); ++g) {
        std::vector<float*> ip, op;
        for (uint32_t k = 0; k < c.in_ch; ++k) {
            // Spare inputs of the last instance repeat the last file channel: with 5 channels on
            // stereo, instance 2 gets channel 4 on both sides. file_ch must be at least 1, or fc -
            // 1 wraps.
            uint32_t src = std::min<uint32_t>(uint32_t(g) * c.in_ch + k, fc - 1);
            float* d = c.in[g * c.in_ch + k].data();
            for (uint32_t f = 0; f < frames; ++f) d[f] = in[size_t(f) * fc + src];
            ip.push_back(d);
        }
        for (uint32_t k = 0; k < c.out_ch; ++k) op.push_back(c.out[g * c.out_ch + k].data());
        clh::ProcessResult r = clh::process_f32(*c.inst[g], ip.data(), c.in_ch, op.data(), c.out_ch, frames);
        // An error does not stop the loop; the other instances still process this block and out is
        // filled before false is returned.
        if (r.status == CLAP_PROCESS_ERROR) ok = false;
        for (uint32_t k = 0; k < c.in_ch; ++k) {
            uint32_t dst = uint32_t(g) * c.in_ch + k;
            if (dst >= fc) break;
            // The output has as many channels as the file. A plug-in with fewer outputs than
            // inputs has its last output repeated; outputs beyond the input width are not written.
            const float* s = c.out[g * c.out_ch + std::min(k, c.out_ch - 1)].data();
            for (uint32_t f = 0; f < frames; ++f) out[size_t(f) * fc + dst] = s[f];
        }
    }
    return ok;
}

void close_chain(Chain& c) {
    // The instances stay in c.inst, deactivated, until the chain is reset or destroyed.
    for (clh::InstancePtr& in : c.inst) clh::deactivate(*in);
}

}   // namespace k70r
