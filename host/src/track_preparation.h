// prepare_zr: reads a container, unpacks its media into a new file in the user's temporary
// folder and answers the track record.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "track_record.h"

namespace zra {

// Every extracted media file's name starts with this; each preparation removes all of them.
inline constexpr std::string_view kMediaPrefix = "zra-media-";
// The media is copied as if in pieces of this size, each read whole before it is written.
inline constexpr std::size_t kCopyPiece = 1024 * 1024;

// "zra-media-<nanoseconds>.<extension>"
std::string media_file_name(unsigned __int128 nanoseconds, std::string_view extension);

// Copies `length` bytes of media from `from`'s position to `to`. `in_kernel` false forces the
// copy through the buffer, as on systems that cannot copy between two files in the kernel.
std::expected<void, IoError> copy_media(platform::File& from, platform::File& to,
                                        std::uint32_t length, bool in_kernel);

// The record, or the error text: "open failed: …", an I/O error description, or
// "not a ZRA/ZRB file".
std::expected<TrackRecord, std::string> prepare_track(const std::string& path);

// The record as JSON, keys in order; to_json_text() writes it exactly. The numbers in it are
// doubles that read back as the stored values whichever round-trip printer writes them.
std::expected<Json, std::string> prepare_zr(const std::string& path);

}  // namespace zra
