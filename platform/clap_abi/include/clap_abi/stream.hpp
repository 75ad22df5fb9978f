// Byte streams of the state extension.
#pragma once

#include <cstdint>

struct clap_istream {
  void* ctx;
  // Bytes read, 0 at the end, a negative value on error.
  int64_t (*read)(const clap_istream* stream, void* buffer, uint64_t size);
};
typedef clap_istream clap_istream_t;

struct clap_ostream {
  void* ctx;
  // Bytes written, a negative value on error.
  int64_t (*write)(const clap_ostream* stream, const void* buffer, uint64_t size);
};
typedef clap_ostream clap_ostream_t;
