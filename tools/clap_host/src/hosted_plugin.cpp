/*
 * Loads one CLAP plug-in from a library and plays the host's part for it: parameters, state, port
 * layout, render mode and audio blocks. create() hands the plug-in the address of a host table
 * inside the object, through which the plug-in's requests come back to be counted. Audio blocks
 * need activate() first; all process() overloads end in process_buffers(), which wraps buffers and
 * events in CLAP's callback structs. Those structs point at locals, so they hold only for the
 * length of one call into the plug-in. Gesture counts and the running sample time carry over from
 * call to call.
 */
#include "clap_host/hosted_plugin.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace clap_host_tool {

namespace {

// Parameter values, or events of any type when `any` is given.
struct EventList {
  // Read only while `any` is empty; the two lists are not merged. With both empty the plug-in sees
  // a list of size 0.
  std::span<const clap_event_param_value_t> events;
  std::span<const clap_event_header_t* const> any;
};

std::uint32_t list_size(const clap_input_events_t* list) {
  // CLAP passes the list itself to its callbacks, so `ctx` leads back to the EventList that the
  // caller keeps on its stack.
  const auto& l = *static_cast<const EventList*>(list->ctx);
  return static_cast<std::uint32_t>(l.any.empty() ? l.events.size() : l.any.size());
}

const clap_event_header_t* list_get(const clap_input_events_t* list, std::uint32_t index) {
  const auto& l = *static_cast<const EventList*>(list->ctx);
  // Has to pick the same span as list_size(), or indices would run over one list and events come
  // from the other. An index past the end gives null.
  if (!l.any.empty()) return index < l.any.size() ? l.any[index] : nullptr;
  return index < l.events.size() ? &l.events[index].header : nullptr;
}

// Output events are accepted and dropped; gesture begins and ends are counted.
// Runs on the audio thread: atomics only.
bool count_output(const clap_output_events_t* list, const clap_event_header_t* event) {
  // Type numbers mean something only within their event space: another space's event could have
  // the number of a gesture and be miscounted.
  if (event == nullptr || event->space_id != CLAP_CORE_EVENT_SPACE_ID) return true;
  auto& gestures = *static_cast<GestureCounts*>(list->ctx);
  if (event->type == CLAP_EVENT_PARAM_GESTURE_BEGIN) gestures.begun.fetch_add(1, std::memory_order_relaxed);
  if (event->type == CLAP_EVENT_PARAM_GESTURE_END) gestures.ended.fetch_add(1, std::memory_order_relaxed);
  // False would tell the plug-in that the event could not be queued; dropped events count as
  // taken.
  return true;
}

struct ByteSink {
  std::vector<std::uint8_t>* bytes;
};

struct ByteSource {
  // A view, not a copy: the caller's bytes must outlive the load.
  std::span<const std::uint8_t> bytes;
  std::size_t position = 0;
};

}  // namespace

HostedPlugin::HostedPlugin() {
  host_.clap_version = kClapVersion;
  // The host callbacks are plain functions without captures; this pointer is how they find their
  // instance.
  host_.host_data = this;
  host_.name = "clap_host";
  host_.vendor = "Vantrel tools";
  host_.url = "";
  host_.version = "1.0";
  host_.get_extension = &HostedPlugin::host_extension;
  host_.request_restart = [](const clap_host_t* h) { ++self(h).requests_.restart; };
  host_.request_process = [](const clap_host_t* h) { ++self(h).requests_.process; };
  host_.request_callback = [](const clap_host_t* h) {
    ++self(h).requests_.callback;
    // The count above records every request, while the flag only says that one is waiting. Release
    // pairs with the exchange in run_requested_callback(), so what was written before the request
    // is visible there.
    self(h).callback_requested_.store(true, std::memory_order_release);
  };
}

void HostedPlugin::run_requested_callback() {
  // The flag is cleared before the call, so a request made from within on_main_thread() stays set
  // for the next round. Three requests since the last round give one call. CLAP wants this on the
  // main thread.
  if (callback_requested_.exchange(false, std::memory_order_acq_rel)) plugin_->on_main_thread(plugin_);
}

const void* HostedPlugin::host_extension(const clap_host_t* host, const char* id) {
  // The tables are static, so every hosted plug-in gets the same ones, and the pointers stay valid
  // for as long as a plug-in may keep them. The instance is found from the `h` of each call.
  static const clap_host_latency_t latency{[](const clap_host_t* h) { ++self(h).requests_.latency_changed; }};
  static const clap_host_state_t state{[](const clap_host_t* h) { ++self(h).requests_.state_dirty; }};
  static const clap_host_params_t params{
      [](const clap_host_t* h, clap_param_rescan_flags) { ++self(h).requests_.params_rescan; },
      [](const clap_host_t*, clap_id, clap_param_clear_flags) {},
      [](const clap_host_t* h) { ++self(h).requests_.params_flush; }};
  if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &latency;
  if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &state;
  if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &params;
  // Null when create() was given no GUI table, which tells the plug-in that the host has no GUI
  // support.
  if (std::strcmp(id, CLAP_EXT_GUI) == 0) return self(host).gui_;
  // Searched last: an offered table with one of the ids above is never reached.
  for (const OfferedExtension& offered : self(host).offered_) {
    if (std::strcmp(id, offered.id) == 0) return offered.table;
  }
  return nullptr;
}

std::expected<std::unique_ptr<HostedPlugin>, std::string> HostedPlugin::create(
    const PluginLibrary& library, std::string_view plugin_id, const clap_host_gui_t* gui,
    std::span<const OfferedExtension> offered) {
  const auto* factory = library.factory_as<clap_plugin_factory_t>(CLAP_PLUGIN_FACTORY_ID);
  if (factory == nullptr) return std::unexpected(std::string("the library has no plug-in factory"));
  std::string id(plugin_id);
  // An empty id picks the library's first plug-in. The id is copied into `id`, so the error
  // messages below name the plug-in that was picked.
  if (id.empty()) {
    const auto* descriptor =
        factory->get_plugin_count(factory) > 0 ? factory->get_plugin_descriptor(factory, 0) : nullptr;
    if (descriptor == nullptr || descriptor->id == nullptr)
      return std::unexpected(std::string("the library holds no plug-in"));
    id = descriptor->id;
  }
  // On the heap from the start: the plug-in keeps the address of `host_`, so the object must not
  // move once it is created.
  std::unique_ptr<HostedPlugin> hosted(new HostedPlugin());
  // Both are set before the plug-in gets the host, as init() may already ask for extensions.
  hosted->gui_ = gui;
  hosted->offered_ = offered;
  hosted->plugin_ = factory->create_plugin(factory, &hosted->host_, id.c_str());
  if (hosted->plugin_ == nullptr) return std::unexpected(fmt::format("the factory did not create \"{}\"", id));
  if (!hosted->plugin_->init(hosted->plugin_)) {
    hosted->plugin_->destroy(hosted->plugin_);
    // Keeps the destructor, which runs when `hosted` goes out of scope here, from destroying the
    // plug-in a second time.
    hosted->plugin_ = nullptr;
    return std::unexpected(fmt::format("\"{}\" failed to initialise", id));
  }
  return hosted;
}

HostedPlugin::~HostedPlugin() {
  if (plugin_ == nullptr) return;
  // CLAP requires a plug-in to be deactivated before it is destroyed; this does nothing when it is
  // not active.
  deactivate();
  plugin_->destroy(plugin_);
}

std::vector<HostedParamInfo> HostedPlugin::params() const {
  std::vector<HostedParamInfo> out;
  const auto* ext = static_cast<const clap_plugin_params_t*>(extension(CLAP_EXT_PARAMS));
  if (ext == nullptr) return out;
  const std::uint32_t count = ext->count(plugin_);
  for (std::uint32_t i = 0; i < count; ++i) {
    clap_param_info_t info{};
    // A refused index is left out, so the result can be shorter than `count` and its positions
    // need not be the plug-in's indices.
    if (!ext->get_info(plugin_, i, &info)) continue;
    // The name is a fixed array; strnlen stops at its end should the plug-in fill it without a
    // terminator.
    out.push_back({info.id, std::string(info.name, strnlen(info.name, sizeof info.name)), info.flags, info.min_value,
                   info.max_value, info.default_value});
  }
  return out;
}

std::optional<double> HostedPlugin::param_value(clap_id id) const {
  const auto* ext = static_cast<const clap_plugin_params_t*>(extension(CLAP_EXT_PARAMS));
  double value = 0.0;
  // No value stands for both a missing extension and an id the plug-in refuses.
  if (ext == nullptr || !ext->get_value(plugin_, id, &value)) return std::nullopt;
  return value;
}

std::optional<std::string> HostedPlugin::value_to_text(clap_id id, double value) const {
  const auto* ext = static_cast<const clap_plugin_params_t*>(extension(CLAP_EXT_PARAMS));
  char buffer[256] = {};
  if (ext == nullptr || !ext->value_to_text(plugin_, id, value, buffer, sizeof buffer)) return std::nullopt;
  return std::string(buffer, strnlen(buffer, sizeof buffer));
}

std::optional<double> HostedPlugin::text_to_value(clap_id id, const std::string& text) const {
  const auto* ext = static_cast<const clap_plugin_params_t*>(extension(CLAP_EXT_PARAMS));
  double value = 0.0;
  if (ext == nullptr || !ext->text_to_value(plugin_, id, text.c_str(), &value)) return std::nullopt;
  return value;
}

bool HostedPlugin::set_params(std::span<const std::pair<clap_id, double>> values) {
  const auto* ext = static_cast<const clap_plugin_params_t*>(extension(CLAP_EXT_PARAMS));
  if (ext == nullptr) return false;
  std::vector<clap_event_param_value_t> events;
  for (const auto& [id, value] : values) {
    clap_event_param_value_t event{};
    event.header = {sizeof event, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    event.param_id = id;
    // -1 is CLAP's wildcard: the value is for the parameter as a whole, not for one note, port,
    // channel or key.
    event.note_id = -1;
    event.port_index = -1;
    event.channel = -1;
    event.key = -1;
    event.value = value;
    events.push_back(event);
  }
  // Built once `events` is complete, as growing the vector would move the events the list points
  // at.
  EventList list{events, {}};
  const clap_input_events_t in{&list, list_size, list_get};
  const clap_output_events_t out{&gestures_, count_output};
  ext->flush(plugin_, &in, &out);
  // True says that the values were handed over, not that the plug-in took them; param_value()
  // reads back what it holds.
  return true;
}

std::expected<std::vector<std::uint8_t>, std::string> HostedPlugin::save_state() const {
  const auto* ext = static_cast<const clap_plugin_state_t*>(extension(CLAP_EXT_STATE));
  if (ext == nullptr) return std::unexpected(std::string("the plug-in has no state extension"));
  std::vector<std::uint8_t> bytes;
  ByteSink sink{&bytes};
  const clap_ostream_t stream{&sink,
                              [](const clap_ostream_t* s, const void* buffer, std::uint64_t size) -> std::int64_t {
                                auto* out = static_cast<ByteSink*>(s->ctx)->bytes;
                                const auto* data = static_cast<const std::uint8_t*>(buffer);
                                out->insert(out->end(), data, data + size);
                                // The whole size, as the vector takes everything in one go; the
                                // plug-in may still save in several writes, which are appended in
                                // order.
                                return static_cast<std::int64_t>(size);
                              }};
  if (!ext->save(plugin_, &stream)) return std::unexpected(std::string("the plug-in refused to save its state"));
  return bytes;
}

bool load_plugin_state(const clap_plugin_t& plugin, std::span<const std::uint8_t> bytes) {
  const auto* ext = static_cast<const clap_plugin_state_t*>(plugin.get_extension(&plugin, CLAP_EXT_STATE));
  if (ext == nullptr) return false;
  ByteSource source{bytes};
  const clap_istream_t stream{&source, [](const clap_istream_t* s, void* buffer, std::uint64_t size) -> std::int64_t {
                                auto& src = *static_cast<ByteSource*>(s->ctx);
                                // A read past the end is cut short, and 0 marks the end. With 10
                                // bytes and reads of 4, the plug-in gets 4, 4, 2, then 0.
                                const std::size_t n = std::min<std::size_t>(size, src.bytes.size() - src.position);
                                if (n > 0) std::memcpy(buffer, src.bytes.data() + src.position, n);
                                src.position += n;
                                return static_cast<std::int64_t>(n);
                              }};
  return ext->load(&plugin, &stream);
}

bool HostedPlugin::load_state(std::span<const std::uint8_t> bytes) { return load_plugin_state(*plugin_, bytes); }

std::optional<std::uint32_t> HostedPlugin::latency() const {
  const auto* ext = static_cast<const clap_plugin_latency_t*>(extension(CLAP_EXT_LATENCY));
  // No value means that the extension is missing, which is not the same as a reported latency of
  // 0.
  if (ext == nullptr) return std::nullopt;
  return ext->get(plugin_);
}

bool HostedPlugin::activate(double sample_rate, std::uint32_t max_frames) {
  if (active_) return false;
  // Blocks of 1 to `max_frames` frames are promised here. process_buffers() does not check this,
  // so callers must keep to it.
  if (!plugin_->activate(plugin_, sample_rate, 1, max_frames)) return false;
  active_ = true;
  processing_ = plugin_->start_processing(plugin_);
  if (!processing_) {
    // `processing_` is false here, so only the activation is undone and stop_processing() is not
    // called.
    deactivate();
    return false;
  }
  return true;
}

void HostedPlugin::deactivate() {
  // CLAP's order: processing stops before deactivation. The flags make a repeated call harmless.
  if (processing_) plugin_->stop_processing(plugin_);
  processing_ = false;
  if (active_) plugin_->deactivate(plugin_);
  active_ = false;
}

bool HostedPlugin::configure_main_ports(std::uint32_t channels) {
  const auto* ext =
      static_cast<const clap_plugin_configurable_audio_ports_t*>(extension(CLAP_EXT_CONFIGURABLE_AUDIO_PORTS));
  if (ext == nullptr) return false;
  // CLAP names port types for mono and stereo; other channel counts go without a type.
  const char* type = channels == 1 ? CLAP_PORT_MONO : channels == 2 ? CLAP_PORT_STEREO : nullptr;
  const clap_audio_port_configuration_request_t requests[2] = {{true, 0, channels, type, nullptr},
                                                               {false, 0, channels, type, nullptr}};
  // Input and output port 0 go in one request, so the plug-in accepts or refuses both together.
  return ext->apply_configuration(plugin_, requests, 2);
}

bool HostedPlugin::set_render_mode(bool offline) {
  const auto* ext = static_cast<const clap_plugin_render_t*>(extension(CLAP_EXT_RENDER));
  return ext != nullptr && ext->set(plugin_, offline ? CLAP_RENDER_OFFLINE : CLAP_RENDER_REALTIME);
}

clap_process_status HostedPlugin::process(std::span<const float* const> inputs, std::span<float* const> outputs,
                                          std::uint32_t frames, std::span<const clap_event_param_value_t> events,
                                          const clap_event_transport_t* transport) {
  // CLAP uses one struct for input and output, hence the cast; the plug-in must not write to the
  // inputs. The two zeros are the latency and the constant mask, which marks no channel as
  // constant.
  clap_audio_buffer_t in{const_cast<float**>(inputs.data()), nullptr, static_cast<std::uint32_t>(inputs.size()), 0, 0};
  clap_audio_buffer_t out{const_cast<float**>(outputs.data()), nullptr, static_cast<std::uint32_t>(outputs.size()), 0,
                          0};
  return process_buffers(in, out, frames, {events, {}}, transport);
}

clap_process_status HostedPlugin::process(std::span<const double* const> inputs, std::span<double* const> outputs,
                                          std::uint32_t frames, std::span<const clap_event_param_value_t> events,
                                          const clap_event_transport_t* transport) {
  // Samples go in the 64-bit slot and the 32-bit one stays null, which is how the plug-in tells
  // the width.
  clap_audio_buffer_t in{nullptr, const_cast<double**>(inputs.data()), static_cast<std::uint32_t>(inputs.size()), 0, 0};
  clap_audio_buffer_t out{nullptr, const_cast<double**>(outputs.data()), static_cast<std::uint32_t>(outputs.size()), 0,
                          0};
  return process_buffers(in, out, frames, {events, {}}, transport);
}

clap_process_status HostedPlugin::process(std::span<const float* const> inputs, std::span<float* const> outputs,
                                          std::uint32_t frames, std::span<const clap_event_header_t* const> events,
                                          const clap_event_transport_t* transport) {
  clap_audio_buffer_t in{const_cast<float**>(inputs.data()), nullptr, static_cast<std::uint32_t>(inputs.size()), 0, 0};
  clap_audio_buffer_t out{const_cast<float**>(outputs.data()), nullptr, static_cast<std::uint32_t>(outputs.size()), 0,
                          0};
  return process_buffers(in, out, frames, {{}, events}, transport);
}

clap_process_status HostedPlugin::process(std::span<const double* const> inputs, std::span<double* const> outputs,
                                          std::uint32_t frames, std::span<const clap_event_header_t* const> events,
                                          const clap_event_transport_t* transport) {
  clap_audio_buffer_t in{nullptr, const_cast<double**>(inputs.data()), static_cast<std::uint32_t>(inputs.size()), 0, 0};
  clap_audio_buffer_t out{nullptr, const_cast<double**>(outputs.data()), static_cast<std::uint32_t>(outputs.size()), 0,
                          0};
  return process_buffers(in, out, frames, {{}, events}, transport);
}

clap_process_status HostedPlugin::process_buffers(clap_audio_buffer_t& in, clap_audio_buffer_t& out,
                                                  std::uint32_t frames, Events events,
                                                  const clap_event_transport_t* transport) {
  // Returns before the sample time moves, so a block refused here leaves no gap in it.
  if (!processing_) return CLAP_PROCESS_ERROR;
  EventList list{events.params, events.any};
  const clap_input_events_t in_events{&list, list_size, list_get};
  const clap_output_events_t out_events{&gestures_, count_output};
  clap_process_t process{};
  // The time of the block's first frame: after a block of 512 frames, the next one is stamped 512
  // later.
  process.steady_time = steady_time_;
  process.frames_count = frames;
  process.transport = transport;
  process.audio_inputs = &in;
  process.audio_outputs = &out;
  process.audio_inputs_count = 1;
  process.audio_outputs_count = 1;
  process.in_events = &in_events;
  process.out_events = &out_events;
  // Moves on whatever status the plug-in returns, since the block was handed to it.
  steady_time_ += frames;
  return plugin_->process(plugin_, &process);
}

}  // namespace clap_host_tool
