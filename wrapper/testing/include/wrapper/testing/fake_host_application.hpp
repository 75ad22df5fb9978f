// A VST3 host application with a fixed UTF-16 name, for tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "wrapper/vst3.hpp"

namespace wrapper::testing {

class FakeHostApplication final : public vst3::IHostApplication {
 public:
  // No name at all when `has_name` is false.
  explicit FakeHostApplication(std::u16string name, bool has_name = true)
      : name_(std::move(name)), has_name_(has_name) {}

  vst3::tresult getName(vst3::String128 name) override {
    if (!has_name_) return vst3::kNotImplemented;
    const std::size_t n = std::min<std::size_t>(name_.size(), 127);
    std::copy_n(name_.data(), n, name);
    name[n] = 0;
    return vst3::kResultOk;
  }

 private:
  std::u16string name_;
  bool has_name_;
};

}  // namespace wrapper::testing
