// The CLAP 1.2 declarations the project adds to Debian's 1.1 headers (or takes from a
// real 1.2 header set): values, ids and layouts as the 1.2 ABI has them. Checked at
// compile time; the test only reports which header set was used.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "plugin/clap12.h"

static_assert(CLAP_PARAM_IS_ENUM == (1 << 16), "CLAP 1.2 enum flag");
static_assert(sizeof(clap_audio_port_configuration_request_t) == 32, "request layout");
static_assert(offsetof(clap_audio_port_configuration_request_t, port_index) == 4, "request layout");
static_assert(offsetof(clap_audio_port_configuration_request_t, channel_count) == 8, "request layout");
static_assert(offsetof(clap_audio_port_configuration_request_t, port_type) == 16, "request layout");
static_assert(offsetof(clap_audio_port_configuration_request_t, port_details) == 24, "request layout");
static_assert(sizeof(clap_plugin_configurable_audio_ports_t) == 2 * sizeof(void*), "two functions");

TEST(ClapHeaders, ConfigurablePortIds) {
    EXPECT_STREQ(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS, "clap.configurable-audio-ports/1");
    EXPECT_STREQ(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT, "clap.configurable-audio-ports.draft1");
    RecordProperty("clap_12_headers", K70_CLAP_12_HEADERS);
}
