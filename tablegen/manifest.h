#pragma once
// data/manifest.json: for each generated file the generator version, seed,
// experiments, parameters, the checksums of the inputs it was made from, its
// own SHA-256 and the run's report lines.
//
// {"generator": "...", "files": {"CLtable.txt": {"table": "cltable", "seed": 1, ...,
//  "sha256": "..."}, ...}}
#include <filesystem>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace gaplimit::tablegen {

std::string sha256_hex(std::string_view bytes);
std::string sha256_file(const std::filesystem::path& path);

inline constexpr std::string_view kManifestFile = "manifest.json";

// Reads data_dir/manifest.json (an empty manifest when it is absent), sets the
// entry of file and writes it back atomically. Entries of other files stay.
void update_manifest(const std::filesystem::path& data_dir, const std::string& file,
                     const nlohmann::json& entry);
nlohmann::json read_manifest(const std::filesystem::path& data_dir);
// Sets the manifest's "regeneration" entry: the files, threads and wall time
// of the last run that made several tables at once.
void record_regeneration(const std::filesystem::path& data_dir, const nlohmann::json& entry);

// Verifies every file of the manifest: present, its checksum and those of its
// inputs as recorded, loadable by its routine (when the table is known), and,
// unless allow_trial, not made by a trial run; and every table of the
// registry is listed. Prints one line per file to out (each missing table
// among them); returns true when all pass.
bool check_data(const std::filesystem::path& data_dir, std::ostream& out, bool allow_trial = false);

}  // namespace gaplimit::tablegen
