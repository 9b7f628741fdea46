// k70-lv2-ttl: writes the bundle's description (manifest.ttl, the plug-ins' own file
// and their factory presets) from the parameter table, the port layout, the CLAP
// descriptor and the compiled-in presets, so that nothing about a parameter or a preset
// is ever written down twice.
//
//   k70-lv2-ttl BUNDLE_DIR BINARY_FILE_NAME
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "k70_version.h"
#include "lv2/ports.h"
#include "plugin/instance.h"
#include "plugin/params.h"
#include "plugin/presets.h"
#include "plugin/state_text.h"

namespace {

using namespace k70lv2;

// Each of these names serves twice: as the file written into the bundle and as the rdfs:seeAlso
// target in the manifest. The two must agree or a host won't find the data.
const char* DESCRIPTION_FILE = "corvane-k70-ii.ttl";
const char* PRESETS_FILE = "presets.ttl";

// A Turtle string literal.
std::string str(const char* s) {
    std::string o = "\"";
    for (; *s; ++s) {
        // A quote or backslash gets a backslash before it, so a "B" arrives in the file as \"B\"
        // and doesn't end the literal early.
        if (*s == '"' || *s == '\\') o += '\\';
        o += *s;
    }
    return o + "\"";
}

// A Turtle decimal (always with a point, so it reads as a number, not an integer).
std::string num(double v) {
    char b[64];
    // Whole numbers below 1e15 get one decimal, so 3 becomes 3.0 and -120 becomes -120.0. Other
    // values get up to nine significant digits, enough to bring a float port value back exactly,
    // and 0.25 stays 0.25.
    if (v == std::floor(v) && std::fabs(v) < 1e15) std::snprintf(b, sizeof b, "%.1f", v);
    else std::snprintf(b, sizeof b, "%.9g", v);
    return b;
}

// Also used for bare file names, which a Turtle reader resolves against the location of the file
// they stand in.
std::string uri(const char* u) { return std::string("<") + u + ">"; }

// The order counts: "Off" must be choice 0 and "On" choice 1, as a toggled port reads 0 as off.
// The count is tested first, so the choices are looked at only when there are two.
bool isOnOff(const ParamDef& d) {
    return d.nChoices == 2 && std::string(d.choices[0]) == "Off" && std::string(d.choices[1]) == "On";
}

// An empty result means no unit, and paramPort then leaves the units:unit statement out. The
// millivolt is spelled out as a unit of its own, with its label, symbol and print format.
std::string unitOf(Unit u) {
    switch (u) {
    case Unit::Decibel: return "units:db";
    case Unit::Millivolt:
        return "[ a units:Unit ; rdfs:label \"millivolt\" ; units:symbol \"mV\" ; units:render \"%.0f mV\" ]";
    default: return "";
    }
}

// A port's opening: its classes, index, symbol and name (the block stays open).
std::string portHead(const std::string& classes, uint32_t index, const char* symbol, const char* name) {
    // Statements inside the block each end in " ;", so callers can append more in any order. They
    // must close it with "\t]" themselves.
    return "\t[\n\t\ta " + classes + " ;\n\t\tlv2:index " + std::to_string(index) + " ;\n\t\tlv2:symbol " +
           str(symbol) + " ;\n\t\tlv2:name " + str(name) + " ;\n";
}

// A control port's default and range.
std::string range(double def, double min, double max) {
    return "\t\tlv2:default " + num(def) + " ;\n\t\tlv2:minimum " + num(min) + " ;\n\t\tlv2:maximum " + num(max) +
           " ;\n";
}

// One control input port of a parameter.
std::string paramPort(int id) {
    // The id picks the row in both tables and is also written as the port index, so the two tables
    // must keep the same order.
    const ParamDef& d = PD[id];
    const ParamPort& pp = PARAM_PORT[id];
    std::string s = portHead("lv2:InputPort , lv2:ControlPort", uint32_t(id), pp.symbol, d.name);
    s += range(d.def, d.min, d.max);
    // A parameter with choices has its value equal to the choice's position. For Off and On this
    // writes two scale points, "Off" with 0.0 and "On" with 1.0.
    if (d.choices) {
        s += isOnOff(d) ? "\t\tlv2:portProperty lv2:integer , lv2:toggled ;\n"
                        : "\t\tlv2:portProperty lv2:integer , lv2:enumeration ;\n";
        s += "\t\tlv2:scalePoint ";
        for (int i = 0; i < d.nChoices; ++i) {
            // The separator goes before each entry except the first, so none is left dangling
            // after the last.
            s += std::string(i ? " , " : "") + "[ rdfs:label " + str(d.choices[i]) + " ; rdf:value " +
                 num(i) + " ]";
        }
        s += " ;\n";
    }
    // This may be the second lv2:portProperty in the block. Turtle lets a predicate repeat, and
    // the values add up rather than replace each other.
    if (pp.logarithmic) s += "\t\tlv2:portProperty pprops:logarithmic ;\n";
    const std::string u = unitOf(pp.unit);
    if (!u.empty()) s += "\t\tunits:unit " + u + " ;\n";
    return s + "\t]";
}

// Rows give the numbers as minimum, maximum, default, while range() takes the default first. Keep
// that in mind when adding a row: latency's 0, 65536, 0 means 0 to 65536, starting at 0.
struct OutPort {
    Port index;
    const char* symbol;
    const char* name;
    double min, max, def;
    const char* extra;   // further statements, each ending in " ;\n"
};

// This table is read twice: controlPorts declares the ports from it, and uiBlock asks the host to
// report the same ports to the editor. A new row therefore appears in both places.
const OutPort OUTPUTS[] = {
    {PORT_LATENCY, "latency", "Latency", 0, 65536, 0,
     "\t\tlv2:designation lv2:latency ;\n\t\tlv2:portProperty lv2:reportsLatency , lv2:integer ;\n"
     "\t\tunits:unit units:frame ;\n"},
    {PORT_AMP_PEAK, "amp_peak", "Power amp peak", 0, 100, 0,
     "\t\tunits:unit [ a units:Unit ; rdfs:label \"volt\" ; units:symbol \"V\" ; units:render \"%.1f V\" ] "
     ";\n"},
    {PORT_LOAD, "load", "Processing load (% of one core)", 0, 100, 0, "\t\tunits:unit units:pc ;\n"},
    {PORT_INPUT_PEAK, "input_peak", "Measured input peak", INPUT_PEAK_FLOOR_DB, 60, INPUT_PEAK_FLOOR_DB,
     "\t\tunits:unit units:db ;\n"},
    {PORT_IDLE, "idle", "Idle (silent input)", 0, 1, 0, "\t\tlv2:portProperty lv2:toggled ;\n"},
};

std::string controlPorts() {
    std::string s;
    // Each parameter can end in a comma because the reset port always follows. From there on the
    // rule turns round: every later port block begins with its comma, so the list closes cleanly
    // whichever block comes last.
    for (int id = 0; id < k70::N_PARAMS; ++id) s += paramPort(id) + " ,\n";
    s += portHead("lv2:InputPort , lv2:ControlPort", PORT_RESET_REF, "reset_reference", "Measure the input peak again");
    s += range(0, 0, 1);
    s += "\t\tlv2:portProperty lv2:toggled , pprops:trigger ;\n\t]";
    for (const OutPort& o : OUTPUTS) {
        s += " ,\n" + portHead("lv2:OutputPort , lv2:ControlPort", o.index, o.symbol, o.name);
        s += range(o.def, o.min, o.max) + o.extra + "\t]";
    }
    return s;
}

std::string audioPorts(uint32_t channels) {
    // The symbol and name tables are indexed by channels - 1 and then by channel, so channels must
    // be 1 or 2. The empty second entry of the mono rows is never reached.
    static const char* const SYM_IN[2][2] = {{"in", ""}, {"in_l", "in_r"}};
    static const char* const SYM_OUT[2][2] = {{"out", ""}, {"out_l", "out_r"}};
    static const char* const NAME_IN[2][2] = {{"Input", ""}, {"Input L", "Input R"}};
    static const char* const NAME_OUT[2][2] = {{"Output", ""}, {"Output L", "Output R"}};
    std::string s;
    for (int dir = 0; dir < 2; ++dir) {
        for (uint32_t c = 0; c < channels; ++c) {
            // All inputs come before all outputs. With sixteen parameters PORT_AUDIO is 22, so
            // stereo has inputs at 22 and 23 and outputs at 24 and 25, while mono has 22 and 23.
            const uint32_t index = dir == 0 ? audioIn(c) : audioOut(channels, c);
            s += " ,\n" + portHead(std::string(dir == 0 ? "lv2:InputPort" : "lv2:OutputPort") + " , lv2:AudioPort",
                                   index, (dir == 0 ? SYM_IN : SYM_OUT)[channels - 1][c],
                                   (dir == 0 ? NAME_IN : NAME_OUT)[channels - 1][c]) +
                 "\t]";
        }
    }
    return s;
}

// The notify port: state:StateChanged events when the editor changed the saved state
// where the host cannot see it. A host that ignores it may leave it unconnected.
std::string notifyPortBlock(uint32_t channels) {
    // The index depends on the channel count: 26 for stereo and 24 for mono. The symbol is the
    // same in both.
    std::string s = " ,\n" + portHead("lv2:OutputPort , atom:AtomPort", notifyPort(channels), "notify",
                                      "State notifications");
    s += "\t\tatom:bufferType atom:Sequence ;\n";
    s += "\t\tlv2:portProperty lv2:connectionOptional ;\n\t]";
    return s;
}

// The free-wheeling input: set by the host, never shown or automated.
std::string freewheelPortBlock(uint32_t channels) {
    // The last port of the plug-in, at 27 for stereo and 25 for mono.
    std::string s = " ,\n" + portHead("lv2:InputPort , lv2:ControlPort", freewheelPort(channels), "freewheel",
                                      "Free-wheeling");
    s += "\t\tlv2:designation lv2:freeWheeling ;\n" + range(0, 0, 1);
    s += "\t\tlv2:portProperty lv2:toggled , lv2:connectionOptional , pprops:notOnGUI , pprops:notAutomatic ;\n\t]";
    return s;
}

const char* PREFIXES =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

std::string pluginBlock(const char* pluginUri, const char* uiUri, uint32_t channels) {
    std::string name = DESC.name;
    if (channels == 1) name += " (mono)";
    std::string s = uri(pluginUri) + "\n\ta lv2:Plugin , lv2:SimulatorPlugin , doap:Project ;\n";
    s += "\tdoap:name " + str(name.c_str()) + " ;\n";
    s += "\tdoap:maintainer [ foaf:name " + str(DESC.vendor) + " ] ;\n";
    s += "\trdfs:comment " + str(DESC.description) + " ;\n";
    // LV2 has only a minor and a micro number, so the product's major number becomes the minor and
    // its minor number the micro: 1.4 is written as minorVersion 1, microVersion 4.
    s += "\tlv2:minorVersion " + std::to_string(K70_VERSION_MAJOR) + " ;\n";
    s += "\tlv2:microVersion " + std::to_string(K70_VERSION_MINOR) + " ;\n";
    s += "\tlv2:optionalFeature lv2:hardRTCapable , urid:map , opts:options ;\n";
    s += "\tlv2:extensionData state:interface ;\n";
    s += "\tui:ui " + uri(uiUri) + " ;\n";
    // The order of the calls matters to the punctuation: controlPorts starts the list without a
    // comma, the other three begin with one, and the full stop ends the plug-in's whole
    // description.
    s += "\tlv2:port\n" + controlPorts() + audioPorts(channels) + notifyPortBlock(channels) +
         freewheelPortBlock(channels) + " .\n\n";
    return s;
}

std::string uiBlock(const char* pluginUri, const char* uiUri) {
    std::string s = uri(uiUri) + "\n\ta ui:X11UI ;\n";
    // Required rather than optional, because the editor does its periodic work, drawing and port
    // writes included, from the host's idle calls.
    s += "\tlv2:requiredFeature ui:idleInterface ;\n";
    s += "\tlv2:optionalFeature ui:parent , ui:resize , ui:touch , "
         "<http://lv2plug.in/ns/ext/instance-access> , urid:map , "
         "opts:options ;\n";
    s += "\tlv2:extensionData ui:idleInterface , ui:resize ;\n";
    // Asks the host to send these output ports to the editor as plain floats. The editor draws its
    // live figures from them when it has no instance access.
    s += "\tui:portNotification ";
    for (size_t i = 0; i < sizeof OUTPUTS / sizeof OUTPUTS[0]; ++i) {
        s += std::string(i ? " , " : "") + "[ ui:plugin " + uri(pluginUri) + " ; lv2:symbol " +
             str(OUTPUTS[i].symbol) + " ; ui:protocol ui:floatProtocol ]";
    }
    return s + " .\n\n";
}

// Both the manifest and the presets file name a preset through this function. The URIs have to be
// identical, as the manifest entry leads a host to the preset's values by that URI.
std::string presetUri(const char* pluginUri, const FactoryPreset& p) {
    return uri((std::string(pluginUri) + PRESET_URI_INFIX + p.key).c_str());
}

// The sixteen values of a preset, read by the plug-in's own state reader.
bool presetValues(const FactoryPreset& p, StateValues& v) {
    // The table's defaults go in first, so each parameter has a defined value before the preset's
    // text is read over them.
    for (int id = 0; id < k70::N_PARAMS; ++id) v.param[id] = PD[id].def;
    v.refPeak = 0.0;
    return readStateText(p.state, std::strlen(p.state), v);
}

// The factory presets of one plug-in as LV2 presets: a label, a comment and the values of
// the sixteen parameter ports. They name no state, so applying one leaves the measured
// input reference as the player measured it, as the CLAP edition's presets do.
bool presetBlocks(const char* pluginUri, std::string& out) {
    for (unsigned i = 0; i < FACTORY_PRESET_COUNT; ++i) {
        const FactoryPreset& p = FACTORY_PRESETS[i];
        StateValues v;
        // An unreadable preset stops the whole run. main builds all its texts before writing any,
        // so this failure leaves the bundle's files untouched.
        if (!presetValues(p, v)) {
            std::fprintf(stderr, "k70-lv2-ttl: the preset %s does not read as a state\n", p.key);
            return false;
        }
        out += presetUri(pluginUri, p) + "\n\ta pset:Preset ;\n\tlv2:appliesTo " + uri(pluginUri) + " ;\n";
        out += "\trdfs:label " + str(p.name) + " ;\n\trdfs:comment " + str(p.description) + " ;\n\tlv2:port";
        // Values are tied to ports by symbol, not by index, and all parameters are listed, so
        // applying a preset leaves no parameter at its earlier setting.
        for (int id = 0; id < k70::N_PARAMS; ++id)
            out += std::string(id ? " ,\n" : "\n") + "\t\t[ lv2:symbol " + str(PARAM_PORT[id].symbol) +
                   " ; pset:value " + num(v.param[id]) + " ]";
        out += " .\n\n";
    }
    return true;
}

bool write(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose comes first in the test so that the file is closed even after a short write. Its own
    // result counts too, because buffered data may reach the disk only then and fail there.
    return std::fclose(f) == 0 && ok;
}

}   // namespace

int main(int argc, char** argv) {
    // Exit status 2 means wrong usage, and 1 means a preset couldn't be read or a file couldn't be
    // written, so a build step can stop on either.
    if (argc != 3) {
        std::fprintf(stderr, "usage: k70-lv2-ttl BUNDLE_DIR BINARY_FILE_NAME\n");
        return 2;
    }
    // The binary is named relative to the manifest, which is why the second argument is a file
    // name within the bundle and not a path from the working directory.
    const std::string dir = argv[1], bin = uri(argv[2]), see = uri(DESCRIPTION_FILE);
    std::string manifest =
        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
        "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n\n";
    // The manifest holds just enough for a host to discover each plug-in and editor: its type, its
    // binary and where to read the rest.
    for (const char* p : {URI_STEREO, URI_MONO})
        manifest +=
            uri(p) + "\n\ta lv2:Plugin ;\n\tlv2:binary " + bin + " ;\n\trdfs:seeAlso " + see + " .\n\n";
    for (const char* u : {URI_UI_STEREO, URI_UI_MONO})
        manifest += uri(u) + "\n\ta ui:X11UI ;\n\tui:binary " + bin + " ;\n\trdfs:seeAlso " + see + " .\n\n";

    std::string presets =
        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n\n";
    // One presets file serves both plug-ins. Every factory preset is written once for each, since
    // its URI and lv2:appliesTo name a single plug-in.
    for (const char* p : {URI_STEREO, URI_MONO}) {
        if (!presetBlocks(p, presets)) return 1;
        for (unsigned i = 0; i < FACTORY_PRESET_COUNT; ++i)
            manifest += presetUri(p, FACTORY_PRESETS[i]) + "\n\ta pset:Preset ;\n\tlv2:appliesTo " + uri(p) +
                        " ;\n\trdfs:seeAlso " + uri(PRESETS_FILE) + " .\n\n";
    }

    std::string desc = PREFIXES;
    desc += pluginBlock(URI_STEREO, URI_UI_STEREO, 2);
    desc += pluginBlock(URI_MONO, URI_UI_MONO, 1);
    desc += uiBlock(URI_STEREO, URI_UI_STEREO);
    desc += uiBlock(URI_MONO, URI_UI_MONO);

    // The first failure skips the remaining files. The directory must already exist, as opening a
    // file doesn't create it.
    if (!write(dir + "/manifest.ttl", manifest) || !write(dir + "/" + DESCRIPTION_FILE, desc) ||
        !write(dir + "/" + PRESETS_FILE, presets)) {
        std::fprintf(stderr, "k70-lv2-ttl: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
