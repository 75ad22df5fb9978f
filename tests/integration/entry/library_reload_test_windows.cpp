// The Windows plug-in library loaded, used and unloaded three times in one
// process, as a host that scans, plays and closes does, from a thread of its
// own and then from its main thread: each time LoadLibraryW, an instance
// through clap_entry activated and processing, the VST3 component through
// InitDll and GetPluginFactory processing too, then ExitDll and FreeLibrary.
// The library stays in memory (it pins itself, as the Linux one is never
// unmapped), and each unload leaves no window class registered with its
// module, no window of its classes and no thread of its own running, a host
// thread that used it ends without hanging, and every load renders the same
// bits as the first.
#include <windows.h>

#include <clap/clap.h>
#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "windows_plugin.hpp"

namespace {

using namespace Steinberg;
using vantrel_entry_tests::kNullHost;
using vantrel_entry_tests::kPluginId;
using vantrel_entry_tests::kPluginPath;
using vantrel_entry_tests::utf8_of;

constexpr const wchar_t* kPluginFile = L"vantrel-pro.vst3";
constexpr double kSampleRate = 48000.0;
constexpr std::uint32_t kChannels = 2;
constexpr std::uint32_t kBlock = 256;
constexpr int kBlocks = 48;
constexpr int kLoads = 3;

// The threads of this process now.
std::size_t process_threads() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  std::size_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry))
    count += entry.th32OwnerProcessID == ::GetCurrentProcessId();
  ::CloseHandle(snapshot);
  return count;
}

// Every window of the process: the message-only ones, the top-level ones and
// their children.
std::vector<HWND> process_windows() {
  std::vector<HWND> windows;
  for (HWND window = ::FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); window != nullptr;
       window = ::FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr))
    windows.push_back(window);
  const auto add = [](HWND window, LPARAM list) -> BOOL {
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
  };
  std::vector<HWND> top;
  ::EnumWindows(add, reinterpret_cast<LPARAM>(&top));
  for (HWND window : top) {
    windows.push_back(window);
    ::EnumChildWindows(window, add, reinterpret_cast<LPARAM>(&windows));
  }
  std::erase_if(windows, [](HWND window) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    return process != ::GetCurrentProcessId();
  });
  return windows;
}

// The class names of the windows whose class `module` registered.
std::set<std::wstring> window_classes_of(HMODULE module) {
  std::set<std::wstring> names;
  for (HWND window : process_windows()) {
    if (reinterpret_cast<HMODULE>(::GetClassLongPtrW(window, GCLP_HMODULE)) != module) continue;
    wchar_t name[256] = {};
    if (::GetClassNameW(window, name, 256) > 0) names.insert(name);
  }
  return names;
}

// A stereo tone loud enough to be clipped, planar, `frames` long from `start`.
std::vector<float> tone(std::uint32_t frames, std::uint32_t start) {
  std::vector<float> out(kChannels * frames);
  for (std::uint32_t c = 0; c < kChannels; ++c) {
    for (std::uint32_t i = 0; i < frames; ++i)
      out[c * frames + i] = 1.6f * static_cast<float>(std::sin(0.031 * (start + i) + c));
  }
  return out;
}

// Runs the window messages of this thread, as a host's main thread does
// between blocks (the library's main-thread timer among them).
void run_messages() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

// kBlocks blocks of the tone through an instance made through clap_entry;
// `classes` gets the window classes of the library's module seen meanwhile.
std::vector<float> clap_render(HMODULE module, std::set<std::wstring>& classes) {
  const auto* entry = reinterpret_cast<const clap_plugin_entry*>(::GetProcAddress(module, "clap_entry"));
  if (entry == nullptr || !entry->init(utf8_of(kPluginPath).c_str())) {
    ADD_FAILURE() << "clap_entry is missing or its init failed";
    return {};
  }
  std::vector<float> out;
  const auto* factory = static_cast<const clap_plugin_factory*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
  const clap_plugin* plugin = factory ? factory->create_plugin(factory, &kNullHost, kPluginId) : nullptr;
  if (plugin != nullptr && plugin->init(plugin) && plugin->activate(plugin, kSampleRate, 1, kBlock) &&
      plugin->start_processing(plugin)) {
    const clap_input_events no_input{
        .ctx = nullptr,
        .size = [](const clap_input_events*) -> std::uint32_t { return 0; },
        .get = [](const clap_input_events*, std::uint32_t) -> const clap_event_header* { return nullptr; },
    };
    const clap_output_events no_output{
        .ctx = nullptr,
        .try_push = [](const clap_output_events*, const clap_event_header*) { return true; },
    };
    for (int b = 0; b < kBlocks; ++b) {
      std::vector<float> input = tone(kBlock, b * kBlock);
      std::vector<float> output(input.size());
      float* in_channels[kChannels] = {input.data(), input.data() + kBlock};
      float* out_channels[kChannels] = {output.data(), output.data() + kBlock};
      clap_audio_buffer in_port{in_channels, nullptr, kChannels, 0, 0};
      clap_audio_buffer out_port{out_channels, nullptr, kChannels, 0, 0};
      const clap_process process{
          .steady_time = static_cast<std::int64_t>(b) * kBlock,
          .frames_count = kBlock,
          .transport = nullptr,
          .audio_inputs = &in_port,
          .audio_outputs = &out_port,
          .audio_inputs_count = 1,
          .audio_outputs_count = 1,
          .in_events = &no_input,
          .out_events = &no_output,
      };
      EXPECT_EQ(plugin->process(plugin, &process), CLAP_PROCESS_CONTINUE);
      out.insert(out.end(), output.begin(), output.end());
      run_messages();
    }
    classes.merge(window_classes_of(module));
    plugin->stop_processing(plugin);
    plugin->deactivate(plugin);
  } else {
    ADD_FAILURE() << "no CLAP instance was made, initialised, activated and started";
  }
  if (plugin != nullptr) plugin->destroy(plugin);
  entry->deinit();
  return out;
}

using InitModule = bool(PLUGIN_API*)();
using GetFactory = IPluginFactory*(PLUGIN_API*)();

// The library's exported function `name`, as type `Function`.
template <typename Function>
Function export_of(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// kBlocks blocks of the tone through the VST3 component, made through the
// module's factory between InitDll and ExitDll; `classes` gets the window
// classes of the library's module seen meanwhile.
std::vector<float> vst3_render(HMODULE module, std::set<std::wstring>& classes) {
  const auto init_dll = export_of<InitModule>(module, "InitDll");
  const auto exit_dll = export_of<InitModule>(module, "ExitDll");
  const auto get_factory = export_of<GetFactory>(module, "GetPluginFactory");
  if (init_dll == nullptr || exit_dll == nullptr || get_factory == nullptr || !init_dll()) {
    ADD_FAILURE() << "the VST3 entry points are missing or InitDll failed";
    return {};
  }
  std::vector<float> out;
  IPluginFactory* factory = get_factory();
  EXPECT_NE(factory, nullptr);
  for (int32 i = 0; factory != nullptr && i < factory->countClasses(); ++i) {
    PClassInfo info{};
    if (factory->getClassInfo(i, &info) != kResultOk || std::strcmp(info.category, kVstAudioEffectClass) != 0) continue;
    Vst::IComponent* component = nullptr;
    if (factory->createInstance(info.cid, Vst::IComponent::iid, reinterpret_cast<void**>(&component)) != kResultOk ||
        component == nullptr) {
      ADD_FAILURE() << "no VST3 component";
      break;
    }
    Vst::HostApplication host;
    EXPECT_EQ(component->initialize(&host), kResultOk);
    Vst::IAudioProcessor* processor = nullptr;
    component->queryInterface(Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor));
    if (processor == nullptr) {
      ADD_FAILURE() << "the component is no audio processor";
    } else {
      Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, static_cast<int32>(kBlock), kSampleRate};
      EXPECT_EQ(processor->setupProcessing(setup), kResultOk);
      EXPECT_EQ(component->setActive(true), kResultOk);
      EXPECT_EQ(processor->setProcessing(true), kResultOk);
      for (int b = 0; b < kBlocks; ++b) {
        std::vector<float> input = tone(kBlock, b * kBlock);
        std::vector<float> output(input.size());
        float* in_channels[kChannels] = {input.data(), input.data() + kBlock};
        float* out_channels[kChannels] = {output.data(), output.data() + kBlock};
        Vst::AudioBusBuffers in_bus{}, out_bus{};
        in_bus.numChannels = out_bus.numChannels = kChannels;
        in_bus.channelBuffers32 = in_channels;
        out_bus.channelBuffers32 = out_channels;
        Vst::ProcessData data{};
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = static_cast<int32>(kBlock);
        data.numInputs = data.numOutputs = 1;
        data.inputs = &in_bus;
        data.outputs = &out_bus;
        EXPECT_EQ(processor->process(data), kResultOk);
        out.insert(out.end(), output.begin(), output.end());
        run_messages();
      }
      classes.merge(window_classes_of(module));
      processor->setProcessing(false);
      component->setActive(false);
      processor->release();
    }
    component->terminate();
    component->release();
    break;
  }
  if (factory != nullptr) factory->release();
  run_messages();
  EXPECT_TRUE(exit_dll());
  return out;
}

struct Load {
  HMODULE module = nullptr;  // the library's handle while it was loaded
  std::vector<float> clap;
  std::vector<float> vst3;
};

// Who uses the library between its load and its unload, as hosts do: a
// thread of its own that ends after the unload (a scan, a render job), or the
// host's main thread, which outlives every load. The C++ run-time holds the
// library for every thread that made one of its thread-local objects, so the
// first kind of thread ends after the host's last FreeLibrary with the
// library still its own.
struct HostThread {
  const char* name;
  bool own;
};
constexpr HostThread kHostThreads[] = {
    {"a host thread of its own", true},
    {"the main thread", false},
};

// Waits, bounded, until the process has `threads` threads again: threads
// that are ending (the host's, a thread of the library's own) may take a
// moment.
void wait_for_threads(std::size_t threads) {
  for (int tries = 0; tries < 200 && process_threads() > threads; ++tries) ::Sleep(25);
}

// One load: LoadLibraryW, both faces used, then FreeLibrary, on `thread`.
Load load_use_unload(const HostThread& thread, std::set<std::wstring>& classes) {
  Load load;
  const auto use = [&] {
    const HMODULE module = ::LoadLibraryW(kPluginPath);
    if (module == nullptr) {
      ADD_FAILURE() << "LoadLibraryW failed: " << ::GetLastError();
      return;
    }
    load.module = module;
    load.clap = clap_render(module, classes);
    load.vst3 = vst3_render(module, classes);
    EXPECT_TRUE(::FreeLibrary(module));
  };
  if (!thread.own) {
    use();
    return load;
  }
  // Bounded: a host thread that hangs as it ends fails the test with a word
  // (it still refers to this frame, so the process cannot go on).
  const HANDLE host = ::CreateThread(
      nullptr, 0,
      [](void* call) -> DWORD {
        (*static_cast<decltype(use)*>(call))();
        return 0;
      },
      const_cast<void*>(static_cast<const void*>(&use)), 0, nullptr);
  if (host == nullptr) {
    ADD_FAILURE() << "CreateThread failed: " << ::GetLastError();
    return load;
  }
  if (::WaitForSingleObject(host, 60'000) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "a host thread that used the library did not end within 60 s\n");
    std::fflush(stderr);
    ::TerminateProcess(::GetCurrentProcess(), 3);
  }
  ::CloseHandle(host);
  return load;
}

TEST(WindowsLibraryReload, ThreeLoadsLeaveNoClassNoWindowAndNoThreadAndRenderAlike) {
  ASSERT_EQ(::GetModuleHandleW(kPluginFile), nullptr);
  // GoogleTest on Windows starts a thread that watches each thread the first
  // time that thread reports through it: this one's is started before the
  // count.
  { SCOPED_TRACE("the count of threads"); }
  const std::size_t threads_before = process_threads();
  ASSERT_GT(threads_before, 0u);
  std::vector<Load> loads;
  std::set<std::wstring> classes;
  for (const HostThread& thread : kHostThreads) {
    for (int n = 1; n <= kLoads; ++n) {
      const std::string what = std::string("load ") + std::to_string(n) + " on " + thread.name;
      std::set<std::wstring> seen;
      Load load = load_use_unload(thread, seen);
      ASSERT_NE(load.module, nullptr) << what;
      wait_for_threads(threads_before);
      // The library stays loaded once loaded, as the Linux one does.
      EXPECT_NE(::GetModuleHandleW(kPluginFile), nullptr) << what << ": the library was unloaded";
      EXPECT_EQ(process_threads(), threads_before) << what << ": a thread is left running";
      // Its classes are no longer registered with its module, and no window
      // of them is left.
      for (const std::wstring& name : seen) {
        WNDCLASSEXW info{};
        info.cbSize = sizeof info;
        EXPECT_FALSE(::GetClassInfoExW(load.module, name.c_str(), &info))
            << what << ": class " << utf8_of(name) << " left registered";
      }
      EXPECT_TRUE(window_classes_of(load.module).empty()) << what << ": a window of the library is left";
      classes.merge(seen);
      ASSERT_EQ(load.clap.size(), std::size_t{kChannels} * kBlock * kBlocks) << what;
      ASSERT_EQ(load.vst3.size(), load.clap.size()) << what;
      // It plays as the first load did, on both faces, bit for bit.
      if (!loads.empty()) {
        EXPECT_EQ(std::memcmp(load.clap.data(), loads[0].clap.data(), load.clap.size() * sizeof(float)), 0)
            << what << ": the CLAP render differs from the first";
        EXPECT_EQ(std::memcmp(load.vst3.data(), loads[0].vst3.data(), load.vst3.size() * sizeof(float)), 0)
            << what << ": the VST3 render differs from the first";
      }
      loads.push_back(std::move(load));
    }
  }
  // The VST3 face's main-thread window was seen, and the renders are no silence.
  EXPECT_FALSE(classes.empty());
  for (const std::wstring& name : classes) std::printf("window class of the library: %s\n", utf8_of(name).c_str());
  const auto loud = [](float sample) { return std::fabs(sample) > 0.5f; };
  EXPECT_TRUE(std::any_of(loads[0].clap.begin(), loads[0].clap.end(), loud));
  EXPECT_TRUE(std::any_of(loads[0].vst3.begin(), loads[0].vst3.end(), loud));
}

}  // namespace
