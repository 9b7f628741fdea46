// The plug-in's parameters through "clap.params": list, info, value, text
// conversions and flush.
#include "events.h"

#include <cctype>
#include <cstring>

namespace clh {

namespace {

// Reads, searches and converts the plug-in's parameters through the cached params extension,
// copying the results into the program's own types. Without that extension the functions give 0,
// false or an empty list. param_list is built from param_count and param_info, and both find
// functions search a fresh list, so each lookup asks the plug-in again. Out pointers may be null
// and are written only on success.
std::string lower(const std::string& s) {
    std::string r = s;
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

}   // namespace

uint32_t param_count(const Instance& in) { return in.params ? in.params->count(in.plugin) : 0; }

bool param_info(const Instance& in, uint32_t index, ParamInfo* out) {
    if (!in.params) return false;
    clap_param_info_t i{};
    if (!in.params->get_info(in.plugin, index, &i)) return false;
    if (out) {
        out->id = i.id;
        out->flags = i.flags;
        out->cookie = i.cookie;
        // strnlen keeps the read inside the fixed array even if the plug-in left no terminator.
        out->name.assign(i.name, strnlen(i.name, sizeof i.name));
        out->module.assign(i.module, strnlen(i.module, sizeof i.module));
        out->min = i.min_value;
        out->max = i.max_value;
        out->def = i.default_value;
    }
    return true;
}

std::vector<ParamInfo> param_list(const Instance& in) {
    std::vector<ParamInfo> v;
    uint32_t n = param_count(in);
    for (uint32_t i = 0; i < n; ++i) {
        ParamInfo p;
        // A parameter whose info call fails is left out, so a position in the list need not equal
        // the plug-in's index.
        if (param_info(in, i, &p)) v.push_back(p);
    }
    return v;
}

// Tries an exact name, then one ignoring case, then a prefix that fits a single parameter. With
// "Gain" and "Gate", "gain" is found in the second round, "gai" in the third, and "ga" fails
// because it fits both.
bool find_param(const Instance& in, const std::string& name, ParamInfo* out) {
    std::vector<ParamInfo> all = param_list(in);
    for (const ParamInfo& p : all)
        if (p.name == name) {
            if (out) *out = p;
            return true;
        }
    const std::string ln = lower(name);
    for (const ParamInfo& p : all)
        if (lower(p.name) == ln) {
            if (out) *out = p;
            return true;
        }
    const ParamInfo* hit = nullptr;
    // An empty prefix would match every name. Checked after the exact round, so a parameter with
    // an empty name can still be found.
    if (ln.empty()) return false;
    for (const ParamInfo& p : all)
        if (lower(p.name).compare(0, ln.size(), ln) == 0) {
            if (hit) return false;   // ambiguous
            hit = &p;
        }
    if (hit && out) *out = *hit;
    return hit != nullptr;
}

bool find_param_by_id(const Instance& in, clap_id id, ParamInfo* out) {
    for (const ParamInfo& p : param_list(in))
        if (p.id == id) {
            if (out) *out = p;
            return true;
        }
    return false;
}

bool param_value(const Instance& in, clap_id id, double* out) {
    if (!in.params) return false;
    double v = 0.0;
    if (!in.params->get_value(in.plugin, id, &v)) return false;
    if (out) *out = v;
    return true;
}

bool value_to_text(const Instance& in, clap_id id, double value, std::string* text, uint32_t buf_size) {
    if (!in.params) return false;
    // One spare byte past the announced size, to notice a plug-in writing beyond it.
    std::vector<char> buf(buf_size + 1, '\0');
    if (!in.params->value_to_text(in.plugin, id, value, buf.data(), buf_size)) return false;
    if (text) text->assign(buf.data(), strnlen(buf.data(), buf_size));
    return true;
}

bool text_to_value(const Instance& in, clap_id id, const std::string& text, double* out) {
    if (!in.params) return false;
    double v = 0.0;
    if (!in.params->text_to_value(in.plugin, id, text.c_str(), &v)) return false;
    if (out) *out = v;
    return true;
}

std::vector<OutEvent> params_flush(Instance& in, const std::vector<ParamEvent>& events, bool null_out) {
    std::vector<OutEvent> got;
    if (!in.params) return got;
    InputList il;
    make_input_list(il, events);
    OutputList ol;
    make_output_list(ol, &got, -1);
    // The plug-in's output events land in got through ol. With null_out it gets no list to write
    // to, and the result stays empty.
    in.params->flush(in.plugin, &il.list, null_out ? nullptr : &ol.list);
    return got;
}

}   // namespace clh
