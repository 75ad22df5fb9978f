/*
 * Feeds a stream that cannot seek to libsndfile through its virtual I/O callbacks, keeping the
 * start of the input in `kept` so that the header can be edited and read again. take_header()
 * walks the chunks up to the audio and records where size fields lie; put_placeholders() then
 * rewrites, at those offsets, sizes that tell no length. take_stated_length() does similar work
 * for AU and FLAC. These edits have to come before the reader passes the header, as it sees what
 * `kept` holds. `position` is the reader's place, `consumed` how far the stream was taken.
 */
#include "audio_input/stream_input.hpp"

#include <cstring>
#include <limits>
#include <span>

#include "audio_input/byte_order.hpp"
#include "clap_host/mpeg_input.hpp"

namespace clap_host_tool::audio_input {

namespace {

// How a container's chunks are laid out before the audio.
struct ChunkLayout {
  std::size_t first;         // where the first chunk lies
  std::size_t header_bytes;  // of a chunk: its id and size
  bool big_endian;
  // Where true, the size includes the chunk's own header, as in Wave64.
  bool size_counts_header;
  // Chunks are padded to a multiple of this: with 2, a size of 5 takes up 6 bytes.
  std::uint64_t align;
  const char* audio;                     // the id of the chunk the audio is in
  std::array<const char*, 4> needed;     // chunks the reader parses for the format ("": none)
  std::array<unsigned char, 16> filler;  // the id of a chunk the reader skips
};

const ChunkLayout& layout(Container c) {
  static const ChunkLayout wave{12, 8, false, false, 2, "data", {"fmt ", "ds64", "fact", ""}, {'J', 'U', 'N', 'K'}};
  static const ChunkLayout aiff{12, 8, true, false, 2, "SSND", {"COMM", "FVER", "", ""}, {'F', 'L', 'L', 'R'}};
  static const ChunkLayout w64{
      40,
      24,
      false,
      true,
      8,
      "data",
      {"fmt ", "fact", "", ""},
      {'j', 'u', 'n', 'k', 0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}};
  static const ChunkLayout caf{8, 12, true, false, 1, "data", {"desc", "pakt", "kuki", "chan"}, {'f', 'r', 'e', 'e'}};
  switch (c) {
    case Container::Aiff:
      return aiff;
    case Container::Wave64:
      return w64;
    case Container::Caf:
      return caf;
    default:
      return wave;
  }
}

Container container_of(const unsigned char* head) {
  if ((std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0) && std::memcmp(head + 8, "WAVE", 4) == 0)
    return Container::Wave;
  if (std::memcmp(head, "FORM", 4) == 0 &&
      (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0))
    return Container::Aiff;
  if (std::memcmp(head, kW64Riff, 12) == 0) return Container::Wave64;
  if (std::memcmp(head, "caff", 4) == 0) return Container::Caf;
  return Container::Other;
}

// The end is not known ahead, so the reader is told the largest count.
sf_count_t stream_length(void*) { return SF_COUNT_MAX; }
sf_count_t stream_tell(void* user) { return static_cast<StreamInput*>(user)->position; }
// Serves kept bytes first and fresh ones after them. With position 40, 100 bytes both consumed and
// kept, and a count of 80, 60 bytes are copied from `kept` and 20 are taken from the stream. Fewer
// than `count` come back where the stream ends.
sf_count_t stream_read(void* out, sf_count_t count, void* user) {
  auto* in = static_cast<StreamInput*>(user);
  auto* bytes = static_cast<unsigned char*>(out);
  // Ahead of what was taken: skipped while the look-back keeps it all.
  if (in->position > in->consumed) {
    if (!in->keeps_all() || in->position > static_cast<sf_count_t>(in->limit)) return 0;
    std::array<unsigned char, 16384> skipped{};
    while (in->consumed < in->position) {
      if (in->take(skipped.data(), std::min<sf_count_t>(in->position - in->consumed, skipped.size())) == 0) return 0;
    }
  }
  sf_count_t done = 0;
  // Bytes taken before and sought back to: from what was kept.
  if (in->position < in->consumed) {
    // Between the end of `kept` and `consumed` the bytes are gone, which the reader sees as an
    // end.
    if (in->position >= static_cast<sf_count_t>(in->kept.size())) return 0;
    done = std::min({count, in->consumed - in->position, static_cast<sf_count_t>(in->kept.size()) - in->position});
    std::memcpy(bytes, in->kept.data() + in->position, static_cast<std::size_t>(done));
    in->position += done;
    if (in->position < in->consumed) return done;  // the rest was not kept
  }
  while (done < count) {
    const sf_count_t n = in->take(bytes + done, count - done);
    if (n == 0) break;
    done += n;
    in->position += n;
  }
  return done;
}
// Only notes the target; stream_read() does the moving, so a place that cannot be reached shows as
// a read of 0 bytes, not as a failed seek. Seeking from the end is refused, since the end is
// unknown.
sf_count_t stream_seek(sf_count_t offset, int whence, void* user) {
  auto* in = static_cast<StreamInput*>(user);
  if (whence == SEEK_END) return -1;
  const sf_count_t target = whence == SEEK_CUR ? in->position + offset : offset;
  if (target < 0) return -1;
  in->position = target;
  return target;
}
sf_count_t no_write(const void*, sf_count_t, void*) { return 0; }

}  // namespace

// Callers index `kept` up to `end` once this returns true; the local vector is mere scratch space.
// False means the stream ended first, and `position` is then left as it was.
bool take_to(StreamInput& in, std::size_t end) {
  if (in.kept.size() >= end) return true;
  std::vector<unsigned char> bytes(end - in.kept.size());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const sf_count_t n = in.take(bytes.data() + done, static_cast<sf_count_t>(bytes.size() - done));
    if (n == 0) return false;
    done += static_cast<std::size_t>(n);
  }
  in.position = in.consumed;
  return true;
}

// Leaves each chunk it passes in `kept`, either whole or as an empty filler, and stops at the
// audio chunk's header. The recorded offsets point into `kept` as it stands after any drops. A
// walk that breaks off early still returns the container, with just the offsets found so far.
Container take_header(StreamInput& in) {
  if (!take_to(in, 12)) return Container::Other;
  const Container container = container_of(in.kept.data());
  if (container == Container::Other) return container;
  const ChunkLayout& l = layout(container);
  const auto get = [&](std::size_t at, std::size_t bytes) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < bytes; ++i)
      v |= std::uint64_t{in.kept[at + (l.big_endian ? bytes - 1 - i : i)]} << (8 * i);
    return v;
  };
  const auto set = [&](std::size_t at, std::size_t bytes, std::uint64_t v) {
    for (std::size_t i = 0; i < bytes; ++i)
      in.kept[at + (l.big_endian ? bytes - 1 - i : i)] = static_cast<unsigned char>(v >> (8 * i));
  };
  // Wave64's 24 bytes are a 16-byte id and an 8-byte size; CAF's 12 are 4 and 8, and the 8 of RIFF
  // and AIFF are 4 and 4.
  const std::size_t id_bytes = l.header_bytes == 24 ? 16 : 4;
  const std::size_t size_bytes = l.header_bytes - id_bytes;
  const bool rf64 = std::memcmp(in.kept.data(), "RF64", 4) == 0;
  std::uint64_t dropped = 0;
  std::size_t at = l.first;
  while (true) {
    // Chunk after empty chunk (an endless stream of zeros) is held no further.
    if (at + l.header_bytes > StreamInput::kMaxHeader) break;
    // The reader reads on past the header before it seeks back to the audio.
    in.limit = std::max(in.limit, at + StreamInput::kLookBack);
    if (!take_to(in, at + l.header_bytes)) break;
    // A copy: taking the body moves what is kept.
    std::array<char, 4> id{};
    std::memcpy(id.data(), in.kept.data() + at, id.size());
    const std::uint64_t size = get(at + id_bytes, size_bytes);
    if (std::memcmp(id.data(), l.audio, 4) == 0) {
      if (container == Container::Wave) in.data_size_at = at + 4;
      if (container == Container::Caf) in.caf_data_at = at + 4;
      if (container == Container::Aiff) in.ssnd_size_at = at + 4;
      break;
    }
    // A size of 0 would make the body 0 - 24, which wraps to a huge unsigned number.
    if (l.size_counts_header && size < l.header_bytes) break;
    if (container == Container::Caf && size > std::uint64_t{std::numeric_limits<std::int64_t>::max()}) break;
    const std::uint64_t span = (size + l.align - 1) / l.align * l.align;
    const std::uint64_t body = l.size_counts_header ? span - l.header_bytes : span;
    const bool needed =
        std::ranges::any_of(l.needed, [&](const char* n) { return *n && std::memcmp(id.data(), n, 4) == 0; });
    // The body is compared alone first, so that the sum after it cannot wrap.
    const bool fits = body <= StreamInput::kMaxHeader && at + l.header_bytes + body <= StreamInput::kMaxHeader;
    // A large chunk the reader can do without loses its body, and its header becomes an empty
    // filler chunk, so the chunks still follow one another. In a RIFF file such a chunk at 36
    // leaves 8 bytes, and the next one is looked for at 44.
    if (!needed && (body > StreamInput::kLookBack || !fits)) {
      if (!in.drop(body)) break;
      std::memcpy(in.kept.data() + at, l.filler.data(), id_bytes);
      set(at + id_bytes, size_bytes, l.size_counts_header ? l.header_bytes : 0);
      dropped += body;
      at += l.header_bytes;
      continue;
    }
    // One the reader needs that is larger than all that is kept: left to the reader.
    if (!fits) break;
    const auto end = at + l.header_bytes + static_cast<std::size_t>(body);
    in.limit = std::max(in.limit, end + StreamInput::kLookBack);
    if (!take_to(in, end)) break;
    // The ds64 body holds the RIFF size and then the data size, 8 bytes each; a size of at least
    // 16 means both are in `kept`.
    if (container == Container::Wave && rf64 && std::memcmp(id.data(), "ds64", 4) == 0 && size >= 16)
      in.ds64_data_at = at + 8 + 8;
    if (container == Container::Wave && std::memcmp(id.data(), "fmt ", 4) == 0 && size >= 16)
      in.block_align = le16(in.kept.data() + at + 8 + 12);
    at = end;
  }
  // The container's own size, where it states one.
  if (dropped > 0 && container != Container::Caf) {
    const std::size_t size_at = container == Container::Wave64 ? 16 : 4;
    const std::size_t bytes = container == Container::Wave64 ? 8 : 4;
    const std::uint64_t size = get(size_at, bytes);
    // A placeholder stays as it is, since subtracting from it would make it look like a real
    // length. A stated 1000000 with 300000 bytes dropped becomes 700000.
    const bool told = bytes == 8 ? !is_unknown_size64(size) : size != 0xFFFFFFFFu;
    if (told && size >= dropped) set(size_at, bytes, size - dropped);
    if (in.ds64_data_at) {
      const std::size_t riff_at = *in.ds64_data_at - 8;
      const std::uint64_t riff = le64(in.kept.data() + riff_at);
      if (riff >= dropped) {
        for (int i = 0; i < 8; ++i) in.kept[riff_at + i] = static_cast<unsigned char>((riff - dropped) >> (8 * i));
      }
    }
  }
  return container;
}

void put_placeholders(StreamInput& in, const HeaderLength& told) {
  // A size the reader takes for a length it then cuts to the stream's.
  const std::uint64_t unknown = std::numeric_limits<std::int64_t>::max() / 2;
  if (in.caf_data_at && is_unknown_size64(be64(in.kept.data() + *in.caf_data_at))) {
    for (int i = 0; i < 8; ++i) in.kept[*in.caf_data_at + i] = static_cast<unsigned char>(unknown >> (8 * (7 - i)));
  }
  // For AIFF the verdict comes from `told`, not from the size field itself.
  if (in.ssnd_size_at && (told.placeholder || told.capped)) std::memset(in.kept.data() + *in.ssnd_size_at, 0, 4);
  if (!in.data_size_at) return;
  const bool rf64 = std::memcmp(in.kept.data(), "RF64", 4) == 0;
  const std::uint32_t size = le32(in.kept.data() + *in.data_size_at);
  const auto put64 = [&](std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) in.kept[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  if (rf64) {
    // The ds64 size counts only where the 32-bit field is all ones.
    if (size == 0xFFFFFFFFu && in.ds64_data_at) {
      const std::uint64_t data = le64(in.kept.data() + *in.ds64_data_at);
      if (data == 0 || is_unknown_size64(data)) put64(*in.ds64_data_at, unknown);
    }
    return;
  }
  // An ordinary size is left alone. A capped or unknown one turns the RIFF header into RF64, whose
  // 64-bit size can stand for audio of any practical length.
  if (size != kCappedDataBytes && !is_unknown_data_size(size, in.block_align)) return;
  std::vector<unsigned char> ds64(36, 0);
  std::memcpy(ds64.data(), "ds64", 4);
  // The ds64 body is 28 bytes: three 64-bit numbers and a 32-bit table length, here 0.
  ds64[4] = 28;
  // Everything from byte 12 on moves up by 36, while data_size_at keeps its old value, so the
  // write to the data size below adds the 36 itself: a field at 40 is then at 76. `consumed` and
  // `limit` grow alike, to stay in step with `kept`.
  in.kept.insert(in.kept.begin() + 12, ds64.begin(), ds64.end());
  put64(12 + 8, unknown);      // the RF64 size
  put64(12 + 8 + 8, unknown);  // the data size
  std::memcpy(in.kept.data(), "RF64", 4);
  std::memset(in.kept.data() + 4, 0xFF, 4);
  std::memset(in.kept.data() + *in.data_size_at + ds64.size(), 0xFF, 4);
  in.consumed += static_cast<sf_count_t>(ds64.size());
  in.limit += ds64.size();
}

void drop_id3v2_tags(StreamInput& in) {
  while (take_to(in, kId3HeaderBytes)) {
    const auto tag = id3v2_tag_bytes(in.kept);
    if (!tag) return;
    in.kept.erase(in.kept.begin(), in.kept.begin() + kId3HeaderBytes);
    in.consumed -= kId3HeaderBytes;
    in.position = in.consumed;
    if (!in.drop(*tag - kId3HeaderBytes - in.kept.size())) return;
    // The byte after the tag becomes byte 0 of the input, and the loop looks there for a further
    // tag.
    in.kept.clear();
    in.consumed = in.position = 0;
    in.ogg = {};
  }
}

// Returns the frames an AU or FLAC header states and blanks that field in `kept`, so the reader
// does not take it for the end of the audio. A header without a count is left unchanged.
std::optional<std::uint64_t> take_stated_length(StreamInput& in) {
  if (in.kept.size() < 4) return std::nullopt;
  const bool au = std::memcmp(in.kept.data(), ".snd", 4) == 0 || std::memcmp(in.kept.data(), "dns.", 4) == 0;
  const bool flac = std::memcmp(in.kept.data(), "fLaC", 4) == 0;
  // FLAC needs 42 bytes: the marker, a block header and the 34 of STREAMINFO.
  if ((!au && !flac) || !take_to(in, au ? 24 : 4 + 4 + 34)) return std::nullopt;
  const auto announced = header_length_in(in.kept).frames;
  if (!announced) return std::nullopt;
  if (au) std::memset(in.kept.data() + 8, 0xFF, 4);  // not known
  // STREAMINFO's 36-bit count of samples: 0, not known.
  if (flac) {
    // The count's top 4 bits share this byte with the sample width, so the upper half is kept; the
    // other 32 bits are the next 4 bytes.
    in.kept[8 + 13] &= 0xF0u;
    std::memset(in.kept.data() + 8 + 14, 0, 4);
  }
  return announced;
}

// The order of the callbacks is that of SF_VIRTUAL_IO's members, and the user pointer given with
// them has to be a StreamInput.
SF_VIRTUAL_IO stream_io() { return {stream_length, stream_seek, stream_read, no_write, stream_tell}; }

}  // namespace clap_host_tool::audio_input
