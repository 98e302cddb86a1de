// Feeds arbitrary bytes to the container reader as if they were a whole container file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "container_reader.h"
#include "track_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zra;
  MemorySource source({data, size});
  auto head = read_head(source);
  if (!head) return 0;
  const ContainerHeader header = head->header;
  // The sections before the media were all in the input.
  if (header.media_offset() > size) std::abort();

  TrackRecord record = make_record(std::move(*head), read_sparks(source, header), "/tmp/zra-media-0.mp3");
  if (!record.sparks.empty() && header.spark_offset() + header.spark_data_len > size) std::abort();

  // What we write must be JSON that reads back to the same numbers.
  const Json json = to_json(record);
  const std::string text = to_json_text(json);
  const Json back = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (back.is_discarded()) std::abort();
  for (std::size_t i = 0; i < record.sparks.size(); ++i) {
    const float spark = record.sparks[i];
    const Json& value = back["sparks"][i];
    if (std::isfinite(spark) ? static_cast<float>(value.get<double>()) != spark : !value.is_null())
      std::abort();
  }
  return 0;
}
