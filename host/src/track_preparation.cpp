#include "track_preparation.h"

#include <new>
#include <vector>

#include "container_reader.h"
#include "platform/file.h"

namespace zra {
namespace {

class FileSource final : public ByteSource {
 public:
  explicit FileSource(platform::File& file) : file_(file) {}
  std::expected<void, IoError> read_exact(std::span<std::uint8_t> buffer) override {
    return file_.read_exact(buffer);
  }
  // The file may shrink under us; each test asks again.
  std::expected<std::uint64_t, IoError> remaining() override { return file_.remaining(); }
  std::expected<void, IoError> seek(std::uint64_t position) override { return file_.seek(position); }

 private:
  platform::File& file_;
};

std::string decimal(unsigned __int128 value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return digits;
}

// Removes the earlier extracted media files of this user, whichever copy of the program wrote
// them. Others' entries stay: the folder may be shared, and root may remove anyone's. Nothing
// here is an error.
void remove_earlier_media(const std::string& folder) {
  auto names = platform::list_folder(folder);
  if (!names) return;
  for (const auto& name : *names) {
    // The prefix is ASCII, so testing the raw name is testing its text form.
    if (!name.starts_with(kMediaPrefix)) continue;
    const std::string path = platform::join_path(folder, name);
    if (platform::owned_by_current_user(path)) (void)platform::remove_file(path);
  }
}

}  // namespace

// Copies the media; what reaches the new file is as if it went in pieces of 1 MiB, each read
// whole before it is written. So a media section cut by the end of the container fails with
// "failed to fill whole buffer" and leaves only the whole pieces before the cut. The kernel
// copies where it can, which spares two passes through user memory; elsewhere the pieces go
// through one 1 MiB buffer.
std::expected<void, IoError> copy_media(platform::File& from, platform::File& to,
                                        std::uint32_t length, bool in_kernel) {
  std::uint64_t done = 0;
  auto cut_short = [&]() -> std::expected<void, IoError> {
    if (auto cut = to.truncate(done - done % kCopyPiece); !cut) return cut;
    return std::unexpected(IoError::unexpected_eof());
  };
  while (in_kernel && done < length) {
    auto some = from.copy_some_to(to, static_cast<std::size_t>(length - done));
    if (!some) return std::unexpected(some.error());
    if (!*some) break;  // not between these files: the buffer takes over from here
    if (**some == 0) return cut_short();
    done += **some;
  }
  if (done == length) return {};

  std::vector<std::uint8_t> buffer;
  try {
    buffer.resize(kCopyPiece);
  } catch (const std::bad_alloc&) {
    return std::unexpected(IoError::out_of_memory());
  }
  while (done < length) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, kCopyPiece));
    std::span<std::uint8_t> bytes(buffer.data(), piece);
    if (auto read = from.read_exact(bytes); !read) return read;
    if (auto written = to.write_all(bytes); !written) return written;
    done += piece;
  }
  return {};
}

std::string media_file_name(unsigned __int128 nanoseconds, std::string_view extension) {
  return std::string(kMediaPrefix) + decimal(nanoseconds) + "." + std::string(extension);
}

std::expected<TrackRecord, std::string> prepare_track(const std::string& path) {
  auto container = platform::open_for_reading(path);
  if (!container) return std::unexpected("open failed: " + container.error().describe());
  FileSource source(*container);

  auto head = read_head(source);
  if (!head) return std::unexpected(head.error());
  const ContainerHeader& header = head->header;

  // Without a temporary folder there is nothing to clean up, and nowhere to create the file.
  const auto folder = platform::temp_folder();
  if (!folder) return std::unexpected(folder.error().describe());
  remove_earlier_media(*folder);

  const std::string media_path = platform::join_path(
      *folder, media_file_name(platform::nanoseconds_since_1970(), extension_for(head->mime)));
  {
    auto media = platform::create_new_private(media_path);
    if (!media) return std::unexpected(media.error().describe());
    // On failure the partial file stays; the next preparation removes it.
    if (auto copied = copy_media(*container, *media, header.audio_len, /*in_kernel=*/true); !copied)
      return std::unexpected(copied.error().describe());
  }

  auto sparks = read_sparks(source, header);
  return make_record(std::move(*head), std::move(sparks), media_path);
}

std::expected<Json, std::string> prepare_zr(const std::string& path) {
  auto record = prepare_track(path);
  if (!record) return std::unexpected(record.error());
  return to_json(std::move(*record));
}

}  // namespace zra
