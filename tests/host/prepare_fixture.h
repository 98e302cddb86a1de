// What the preparation tests share: a scratch folder with containers, and a temporary folder of
// the test's own in it, so that the real one is never touched.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "forge.h"
#include "scratch.h"
#include "track_preparation.h"

namespace zra {

class PrepareTestBase {
 protected:
  PrepareTestBase() { std::filesystem::create_directory(temp_); }

  std::string container(const forge::Bytes& bytes, const std::string& name = "track.zra") {
    const std::string path = forge::utf8(root_ / forge::fs_path(name));
    forge::write_file(path, bytes);
    return path;
  }
  std::vector<std::string> temp_names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(forge::fs_path(forge::utf8(temp_))))
      names.push_back(forge::utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> media_files() const {
    std::vector<std::string> names;
    for (auto& name : temp_names())
      if (name.starts_with("zra-media-")) names.push_back(name);
    return names;
  }
  // Prepares and expects success, with the container closed afterwards.
  TrackRecord prepare_ok(const forge::Bytes& bytes, const std::string& name = "track.zra") {
    const std::string path = container(bytes, name);
    const int before = forge::open_files();
    auto record = prepare_track(path);
    EXPECT_EQ(forge::open_files(), before);
    EXPECT_TRUE(record) << (record ? "" : record.error());
    return record ? *record : TrackRecord{};
  }
  // Moves the temporary folder for the rest of the test.
  void use_temp_folder(const std::filesystem::path& folder) {
    temp_ = folder;
    tmpdir_.set(folder);
  }

  forge::ScratchFolder scratch_{"zra-prepare-test"};
  const std::filesystem::path root_ = scratch_.path();
  std::filesystem::path temp_ = root_ / "temp";
  forge::TmpdirOverride tmpdir_{temp_};
};

}  // namespace zra
