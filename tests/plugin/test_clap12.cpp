// The CLAP 1.2 declarations the project adds to Debian's 1.1 headers (or takes from a
// real 1.2 header set): values, ids and layouts as the 1.2 ABI has them. Checked at
// compile time; the test only reports which header set was used.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "plugin/clap12.h"

// Compares constants, struct sizes and member offsets in static_asserts, so a mismatch stops the
// build before a test can run. The id strings are compared at run time by the two tests at the
// end. Sizes given as multiples of sizeof(void*) follow the pointer width, while the plain numbers
// for structs with pointers assume 8-byte pointers.
static_assert(CLAP_PARAM_IS_ENUM == (1 << 16), "CLAP 1.2 enum flag");
static_assert(sizeof(clap_audio_port_configuration_request_t) == 32, "request layout");
// The offsets catch reordered members that the total size would miss. A 4-byte channel_count at 8
// ends at 12, padding brings port_type to 16, and port_details at 24 ends the struct at 32.
static_assert(offsetof(clap_audio_port_configuration_request_t, port_index) == 4, "request layout");
static_assert(offsetof(clap_audio_port_configuration_request_t, channel_count) == 8, "request layout");
static_assert(offsetof(clap_audio_port_configuration_request_t, port_type) == 16, "request layout");
static_assert(offsetof(clap_audio_port_configuration_request_t, port_details) == 24, "request layout");
static_assert(sizeof(clap_plugin_configurable_audio_ports_t) == 2 * sizeof(void*), "two functions");

// Preset discovery and preset load, as the 1.2 ABI lays them out on a 64-bit machine.
static_assert(CLAP_PRESET_DISCOVERY_LOCATION_FILE == 0 && CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN == 1,
              "kinds");
// Each flag is a bit of its own, so they combine by OR: factory content that is also a favorite
// gives 1 | 8 = 9.
static_assert(CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT == 1 && CLAP_PRESET_DISCOVERY_IS_USER_CONTENT == 2 &&
                  CLAP_PRESET_DISCOVERY_IS_DEMO_CONTENT == 4 && CLAP_PRESET_DISCOVERY_IS_FAVORITE == 8,
              "flags");
static_assert(sizeof(clap_timestamp_t) == 8 && CLAP_TIMESTAMP_UNKNOWN == 0, "timestamp");
static_assert(sizeof(clap_universal_plugin_id_t) == 16, "abi, id");
static_assert(sizeof(clap_preset_discovery_metadata_receiver_t) == 11 * sizeof(void*),
              "data and ten functions");
// Two pointers come before begin_preset, 2 * 8 = 16. add_extra_info at 80 is the last of the
// eleven, 80 + 8 = 88.
static_assert(offsetof(clap_preset_discovery_metadata_receiver_t, begin_preset) == 16, "receiver layout");
static_assert(offsetof(clap_preset_discovery_metadata_receiver_t, add_extra_info) == 80, "receiver layout");
static_assert(sizeof(clap_preset_discovery_filetype_t) == 24, "three strings");
static_assert(sizeof(clap_preset_discovery_location_t) == 32, "location layout");
// A 4-byte kind ends at 20, and padding moves the location pointer to 24.
static_assert(offsetof(clap_preset_discovery_location_t, kind) == 16, "location layout");
static_assert(offsetof(clap_preset_discovery_location_t, location) == 24, "location layout");
static_assert(sizeof(clap_preset_discovery_soundpack_t) == 64, "sound pack layout");
// The 8-byte timestamp comes last: 56 + 8 = 64.
static_assert(offsetof(clap_preset_discovery_soundpack_t, release_timestamp) == 56, "sound pack layout");
static_assert(sizeof(clap_preset_discovery_provider_descriptor_t) == 40, "provider descriptor layout");
// The CLAP version in front takes three 32-bit numbers, 12 bytes, padded to 16; three pointers
// from there give 40.
static_assert(offsetof(clap_preset_discovery_provider_descriptor_t, id) == 16, "provider descriptor layout");
static_assert(sizeof(clap_preset_discovery_provider_t) == 6 * sizeof(void*), "provider layout");
static_assert(offsetof(clap_preset_discovery_provider_t, get_metadata) == 32, "provider layout");
static_assert(sizeof(clap_preset_discovery_indexer_t) == 88, "indexer layout");
// Four pointers lie between the padded version and indexer_data, 16 + 4 * 8 = 48. get_extension at
// 80 closes the struct at 88.
static_assert(offsetof(clap_preset_discovery_indexer_t, indexer_data) == 48, "indexer layout");
static_assert(offsetof(clap_preset_discovery_indexer_t, get_extension) == 80, "indexer layout");
static_assert(sizeof(clap_preset_discovery_factory_t) == 3 * sizeof(void*), "three functions");
static_assert(sizeof(clap_plugin_preset_load_t) == sizeof(void*), "one function");
static_assert(sizeof(clap_host_preset_load_t) == 2 * sizeof(void*), "two functions");

// EXPECT_STREQ compares the characters, not the pointers. The recorded property goes into the test
// report and can't fail the test.
TEST(ClapHeaders, ConfigurablePortIds) {
    EXPECT_STREQ(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS, "clap.configurable-audio-ports/1");
    EXPECT_STREQ(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS_COMPAT, "clap.configurable-audio-ports.draft1");
    RecordProperty("clap_12_headers", K70_CLAP_12_HEADERS);
}

// Hosts and plug-ins find each other's extensions by exact id, so a single changed character would
// hide the feature. The compat ids are separate strings and are checked as well.
TEST(ClapHeaders, PresetIds) {
    EXPECT_STREQ(CLAP_PRESET_DISCOVERY_FACTORY_ID, "clap.preset-discovery-factory/2");
    EXPECT_STREQ(CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT, "clap.preset-discovery-factory/draft-2");
    EXPECT_STREQ(CLAP_EXT_PRESET_LOAD, "clap.preset-load/2");
    EXPECT_STREQ(CLAP_EXT_PRESET_LOAD_COMPAT, "clap.preset-load.draft/2");
}
