// The plug-in ABI's core: version, entry, plug-in factory, descriptor,
// host and plug-in objects, audio buffers and the process block.
// Declared by this project; binary-compatible with hosts built against
// the published 1.2 interface.
#pragma once

#include <cstddef>
#include <cstdint>

struct clap_version {
  uint32_t major;
  uint32_t minor;
  uint32_t revision;
};
typedef clap_version clap_version_t;

inline constexpr uint32_t kClapVersionMajor = 1;
inline constexpr uint32_t kClapVersionMinor = 2;
inline constexpr uint32_t kClapVersionRevision = 2;
inline constexpr clap_version_t kClapVersion{kClapVersionMajor, kClapVersionMinor, kClapVersionRevision};

// Every 1.x library works with every 1.x host; 0.x were pre-releases.
constexpr bool clap_version_is_compatible(clap_version_t v) noexcept { return v.major >= 1; }

typedef uint32_t clap_id;
inline constexpr clap_id kClapInvalidId = UINT32_MAX;

inline constexpr uint32_t kClapNameSize = 256;
inline constexpr uint32_t kClapPathSize = 1024;

struct clap_host;
struct clap_plugin;
struct clap_process;
struct clap_event_transport;
struct clap_input_events;
struct clap_output_events;

struct clap_plugin_descriptor {
  clap_version_t clap_version;
  const char* id;
  const char* name;
  const char* vendor;
  const char* url;
  const char* manual_url;
  const char* support_url;
  const char* version;
  const char* description;
  const char* const* features;  // null-terminated
};
typedef clap_plugin_descriptor clap_plugin_descriptor_t;

struct clap_host {
  clap_version_t clap_version;
  void* host_data;
  const char* name;
  const char* vendor;
  const char* url;
  const char* version;
  const void* (*get_extension)(const clap_host* host, const char* extension_id);
  void (*request_restart)(const clap_host* host);
  void (*request_process)(const clap_host* host);
  void (*request_callback)(const clap_host* host);
};
typedef clap_host clap_host_t;

struct clap_audio_buffer {
  float** data32;
  double** data64;
  uint32_t channel_count;
  uint32_t latency;
  uint64_t constant_mask;
};
typedef clap_audio_buffer clap_audio_buffer_t;

enum : int32_t {
  CLAP_PROCESS_ERROR = 0,
  CLAP_PROCESS_CONTINUE = 1,
  CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
  CLAP_PROCESS_TAIL = 3,
  CLAP_PROCESS_SLEEP = 4,
};
typedef int32_t clap_process_status;

struct clap_process {
  int64_t steady_time;  // -1 when unknown
  uint32_t frames_count;
  const clap_event_transport* transport;
  const clap_audio_buffer_t* audio_inputs;
  clap_audio_buffer_t* audio_outputs;
  uint32_t audio_inputs_count;
  uint32_t audio_outputs_count;
  const clap_input_events* in_events;
  const clap_output_events* out_events;
};
typedef clap_process clap_process_t;

struct clap_plugin {
  const clap_plugin_descriptor_t* desc;
  void* plugin_data;
  bool (*init)(const clap_plugin* plugin);
  void (*destroy)(const clap_plugin* plugin);
  bool (*activate)(const clap_plugin* plugin, double sample_rate, uint32_t min_frames_count, uint32_t max_frames_count);
  void (*deactivate)(const clap_plugin* plugin);
  bool (*start_processing)(const clap_plugin* plugin);
  void (*stop_processing)(const clap_plugin* plugin);
  void (*reset)(const clap_plugin* plugin);
  clap_process_status (*process)(const clap_plugin* plugin, const clap_process_t* process);
  const void* (*get_extension)(const clap_plugin* plugin, const char* id);
  void (*on_main_thread)(const clap_plugin* plugin);
};
typedef clap_plugin clap_plugin_t;

inline constexpr char CLAP_PLUGIN_FACTORY_ID[] = "clap.plugin-factory";

struct clap_plugin_factory {
  uint32_t (*get_plugin_count)(const clap_plugin_factory* factory);
  const clap_plugin_descriptor_t* (*get_plugin_descriptor)(const clap_plugin_factory* factory, uint32_t index);
  const clap_plugin_t* (*create_plugin)(const clap_plugin_factory* factory, const clap_host_t* host,
                                        const char* plugin_id);
};
typedef clap_plugin_factory clap_plugin_factory_t;

// The one symbol a plug-in library exports, under the name "clap_entry".
struct clap_plugin_entry {
  clap_version_t clap_version;
  bool (*init)(const char* plugin_path);
  void (*deinit)();
  const void* (*get_factory)(const char* factory_id);
};
typedef clap_plugin_entry clap_plugin_entry_t;
