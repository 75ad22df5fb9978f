/*
 * Turns an Event into the text a transport sends. event_to_json writes the basic fields
 * unconditionally and adds optional values and lists only when they hold something, using the
 * helpers for times, extras and stack traces. event_envelope puts two header lines in front of
 * that payload. Nothing is shared between calls, so events can be serialised on several threads at
 * once.
 */
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "crash_report/crash_report.hpp"

namespace crash_report {
namespace {

using nlohmann::json;

// The UTC calendar of the C++ library, which every system has (no gmtime_r).
std::string rfc3339_utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor rounds towards the past, unlike a duration_cast, so times before 1970 work too: -1 ms
  // falls on 1969-12-31 and leaves 23:59:59.999 as the time of day.
  const auto ms = floor<milliseconds>(time);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  // The remainder after whole days lies between zero and 24 hours, as the two-digit fields need.
  const hh_mm_ss clock{ms - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), clock.subseconds().count());
}

json value_json(const Value& value) {
  // The visitor keeps the held type, so integers stay exact JSON numbers instead of passing
  // through double.
  return std::visit([](const auto& v) { return json(v); }, value);
}

json stacktrace_json(const Stacktrace& trace) {
  json frames = json::array();
  for (const Frame& frame : trace.frames) {
    json f = json::object();
    if (frame.function) f["function"] = *frame.function;
    if (frame.filename) f["filename"] = *frame.filename;
    if (frame.abs_path) f["abs_path"] = *frame.abs_path;
    if (frame.package) f["package"] = *frame.package;
    // Written as a hex string, 4096 becoming "0x1000", so a reader that stores numbers as doubles
    // loses no address bits.
    f["instruction_addr"] = fmt::format("{:#x}", frame.instruction_addr);
    frames.push_back(std::move(f));
  }
  return json{{"frames", std::move(frames)}};
}

}  // namespace

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::debug:
      return "debug";
    case Level::info:
      return "info";
    case Level::warning:
      return "warning";
    case Level::error:
      return "error";
    case Level::fatal:
      return "fatal";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new level lacks a case.
  return "error";
}

std::string event_to_json(const Event& event) {
  json out = json::object();
  out["event_id"] = event.event_id;
  out["timestamp"] = rfc3339_utc(event.timestamp);
  out["level"] = level_name(event.level);
  out["platform"] = event.platform;
  // The text sits one level down, under "formatted", not directly in "message".
  if (event.message) out["message"] = json{{"formatted", *event.message}};
  if (event.release) out["release"] = *event.release;
  if (event.environment) out["environment"] = *event.environment;
  if (event.server_name) out["server_name"] = *event.server_name;
  if (!event.tags.empty()) out["tags"] = event.tags;
  if (!event.extra.empty()) {
    json extra = json::object();
    for (const auto& [key, value] : event.extra) extra[key] = value_json(value);
    out["extra"] = std::move(extra);
  }
  if (!event.fingerprint.empty()) out["fingerprint"] = event.fingerprint;
  if (!event.breadcrumbs.empty()) {
    json values = json::array();
    for (const Breadcrumb& b : event.breadcrumbs) {
      // The JSON library reads a braced list of string-and-value pairs as an object, so this
      // appends one object with three members.
      values.push_back({{"category", b.category}, {"message", b.message}, {"level", level_name(b.level)}});
    }
    out["breadcrumbs"] = json{{"values", std::move(values)}};
  }
  if (!event.exceptions.empty()) {
    json values = json::array();
    for (const Exception& e : event.exceptions) {
      json item{{"type", e.type}, {"value", e.value}};
      if (e.stacktrace) item["stacktrace"] = stacktrace_json(*e.stacktrace);
      values.push_back(std::move(item));
    }
    out["exception"] = json{{"values", std::move(values)}};
  }
  if (!event.threads.empty()) {
    json values = json::array();
    for (const Thread& t : event.threads) {
      json item{{"id", t.id}};
      if (t.name) item["name"] = *t.name;
      if (t.stacktrace) item["stacktrace"] = stacktrace_json(*t.stacktrace);
      values.push_back(std::move(item));
    }
    out["threads"] = json{{"values", std::move(values)}};
  }
  if (event.stacktrace) out["stacktrace"] = stacktrace_json(*event.stacktrace);
  if (!event.debug_images.empty()) {
    json images = json::array();
    for (const DebugImage& image : event.debug_images) {
      // The address becomes a hex string like a frame's instruction_addr, while the size stays a
      // plain number.
      json item{{"type", image.format == DebugImage::Format::pe ? "pe" : "elf"},
                {"code_file", image.code_file},
                {"image_addr", fmt::format("{:#x}", image.image_addr)},
                {"image_size", image.image_size}};
      if (image.code_id) item["code_id"] = *image.code_id;
      if (image.debug_file) item["debug_file"] = *image.debug_file;
      images.push_back(std::move(item));
    }
    out["debug_meta"] = json{{"images", std::move(images)}};
  }
  // Collected separately so that the "contexts" member is left out when the event has no os,
  // runtime or device.
  json contexts = json::object();
  if (event.os) {
    contexts["os"] = {{"type", "os"},
                      {"name", event.os->name},
                      {"version", event.os->version},
                      {"kernel_version", event.os->kernel_version}};
  }
  if (event.runtime) {
    contexts["runtime"] = {{"type", "runtime"}, {"name", event.runtime->name}, {"version", event.runtime->version}};
  }
  if (event.device) {
    json device{{"type", "device"}, {"arch", event.device->arch}};
    if (event.device->name) device["name"] = *event.device->name;
    contexts["device"] = std::move(device);
  }
  if (!contexts.empty()) out["contexts"] = std::move(contexts);
  // The indent of -1 gives a single line. The replace handler puts U+FFFD in place of invalid
  // UTF-8; the default handler would throw, and one bad byte in a message or path would lose the
  // whole event.
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string event_envelope(const Event& event) {
  // Serialised first because the item header must state its length.
  const std::string payload = event_to_json(event);
  // sent_at is the moment the envelope is built, which for a captured event is before it waits in
  // the queue.
  json header{{"event_id", event.event_id}, {"sent_at", rfc3339_utc(std::chrono::system_clock::now())}};
  // size() counts bytes, not characters, and leaves out the newline that follows the payload.
  json item{{"type", "event"}, {"length", payload.size()}, {"content_type", "application/json"}};
  // Line breaks inside strings are escaped by dump, so each of the three parts stays on its own
  // line.
  return header.dump() + "\n" + item.dump() + "\n" + payload + "\n";
}

}  // namespace crash_report
