// Drives a VantrelProcessor the way the framework does: port buffers of both
// sample types, an event queue, one sub-block per call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "drovik_audio_buffer/audio_port_buffer_resource.hpp"
#include "drovik_event/events.hpp"
#include "vantrel_dsp/processor/vantrel_processor.hpp"

namespace vantrel_pro_core_device::testing {

using Signal = std::vector<std::vector<double>>;  // per channel

// One processor serves every run() call, so its state carries over from one sub-block to the next;
// use a new harness for a fresh start. Queue events and set transport first, then call run(),
// whose sample type picks the matching buffer set.
class ProcessorHarness {
 public:
  ProcessorHarness(std::uint32_t inputs, std::uint32_t outputs, std::uint64_t max_block, double sample_rate,
                   std::shared_ptr<params::ParameterStore> store = params::ParameterStore::create())
      : store(std::move(store)),
        telemetry(std::make_shared<telemetry::AtomicTelemetry>(0)),
        input_counts_{inputs},
        output_counts_{outputs},
        buffers32_(input_counts_, output_counts_, max_block),
        buffers64_(input_counts_, output_counts_, max_block) {
    // The parameter shadows the member and has already been moved from, so this->store is needed
    // to pass the live pointer.
    processor = std::make_unique<processor::VantrelProcessor>(this->store, telemetry, max_block, sample_rate);
  }

  // The event waits in the queue for the next run() and is cleared after it; with run_all() only
  // the first block sees it.
  void add_param_event(std::uint32_t time, std::uint32_t id, double value,
                       drovik_event::ParamEventKind kind = drovik_event::ParamEventKind::Value) {
    (void)events_.push(drovik_event::DeviceEvent{drovik_event::DeviceParamEvent{kind, id, value, time}});
  }

  // Runs frames [from, from + frames) of `input` as one sub-block in precision T
  // and appends the output to `output`.
  template <class T>
  jelt_core_device::DeviceResult<jelt_core_device::DeviceProcessResult> run(const Signal& input, std::size_t from,
                                                                            std::size_t frames, Signal& output,
                                                                            bool offline = false) {
    auto& buffers = set<T>();
    if (!input_counts_.empty()) {
      buffers.write_input(0, frames, [&](std::size_t j) -> const T* {
        // The channels share this one vector, so a returned pointer is good only until the next
        // channel is staged.
        staging_<T>().assign(frames, T(0));
        // Nothing checks the range: each input channel must hold at least from + frames samples.
        for (std::size_t i = 0; i < frames; ++i) staging_<T>()[i] = static_cast<T>(input[j][from + i]);
        return staging_<T>().data();
      });
    }
    jelt_core_device::DeviceProcessContext context;
    context.ports = jelt_core_device::PortWindows<T>{buffers.input_windows(), buffers.output_windows()};
    context.block_size = buffers.block_size();
    context.length = frames;
    context.offset = 0;
    context.transport = transport;
    context.input_events = &events_;
    context.offline = offline;
    auto result = processor->process(context);
    events_.clear();
    // Resizing keeps the samples of earlier calls, so the same output can be passed again to
    // collect consecutive blocks. Output is appended whatever the result says, so callers must
    // check it.
    output.resize(output_counts_.empty() ? 0 : output_counts_[0]);
    std::vector<T> block(frames);
    for (std::size_t c = 0; c < output.size(); ++c) {
      buffers.read_output(0, c, frames, block.data());
      for (const T v : block) output[c].push_back(static_cast<double>(v));
    }
    return result;
  }

  // The whole signal in blocks of `block`.
  template <class T>
  Signal run_all(const Signal& input, std::size_t block) {
    Signal output;
    const std::size_t total = input.empty() ? 0 : input[0].size();
    // The last block may be shorter: 10 frames in blocks of 4 run as 4, 4 and 2. A block of 0
    // would never advance.
    for (std::size_t from = 0; from < total; from += block) {
      (void)run<T>(input, from, std::min(block, total - from), output);
    }
    return output;
  }

  std::shared_ptr<params::ParameterStore> store;
  std::shared_ptr<telemetry::AtomicTelemetry> telemetry;
  std::unique_ptr<processor::VantrelProcessor> processor;
  std::optional<drovik_event::Transport> transport;

 private:
  template <class T>
  drovik_audio_buffer::PortBufferSet<T>& set() {
    // The branch must be chosen at compile time, since the two buffer sets are different types and
    // only one fits the return type.
    if constexpr (sizeof(T) == 8) {
      return buffers64_;
    } else {
      return buffers32_;
    }
  }
  template <class T>
  std::vector<T>& staging_() {
    if constexpr (sizeof(T) == 8) {
      return staging64_;
    } else {
      return staging32_;
    }
  }

  // One entry per port, holding its channel count. Both lists must stay declared above the buffer
  // sets, which are built from them in declaration order.
  std::vector<std::uint32_t> input_counts_;
  std::vector<std::uint32_t> output_counts_;
  drovik_audio_buffer::PortBufferSet<float> buffers32_;
  drovik_audio_buffer::PortBufferSet<double> buffers64_;
  drovik_event::EventQueue<drovik_event::DeviceEvent> events_;
  std::vector<float> staging32_;
  std::vector<double> staging64_;
};

}  // namespace vantrel_pro_core_device::testing
