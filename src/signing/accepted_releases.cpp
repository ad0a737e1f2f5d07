/*
 * Keeps, per channel, the highest-water mark of signed content as a sequence and a digest of the
 * signed text. A caller loads the record, runs check on an offer, then accept, then save. The
 * check has to come before accept, because accept itself does not compare which sequence is
 * higher. Until save runs, an acceptance exists in memory only.
 */
#include "signing/accepted_releases.hpp"

#include "base/errors.hpp"
#include "files/file_io.hpp"
#include "files/json_document.hpp"
#include "files/sha256.hpp"
#include "os/files.hpp"

namespace carrowind {
namespace {

// A few channels of a few dozen bytes each; anything larger was not written by the launcher.
constexpr std::size_t MAX_RECORD_BYTES = 64 << 10;

}  // namespace

AcceptedReleases AcceptedReleases::load(const std::filesystem::path& path) {
  AcceptedReleases record;
  // Set before the early returns, so that an empty record still knows where to save.
  record.path_ = path;
  const std::optional<std::string> text = read_file(path, Links::refuse);
  if (!text || text->size() > MAX_RECORD_BYTES) {
    return record;
  }
  const std::optional<nlohmann::ordered_json> document = parse_json_document(*text);
  if (!document || !document->is_object() || !document->contains("channels") || !(*document)["channels"].is_object()) {
    return record;
  }
  // An entry with a missing or mistyped field is skipped alone; the other channels keep their
  // marks.
  for (const auto& [channel, accepted] : (*document)["channels"].items()) {
    if (accepted.is_object() && accepted.contains("sequence") && accepted["sequence"].is_number_integer() &&
        accepted.contains("sha256") && accepted["sha256"].is_string()) {
      record.channels_[channel] = {accepted["sequence"].get<std::int64_t>(), accepted["sha256"].get<std::string>()};
    }
  }
  return record;
}

void AcceptedReleases::check(const SignedContent& offered, const std::string& what) const {
  const auto found = channels_.find(offered.channel);
  if (found == channels_.end()) {
    return;
  }
  const Accepted& accepted = found->second;
  // With sequence 5 on record, 4 throws, 5 passes only with the same signed text, and 6 passes.
  if (offered.sequence < accepted.sequence) {
    throw DataError(what + " has sequence " + std::to_string(offered.sequence) + ", older than sequence " +
                    std::to_string(accepted.sequence) + " accepted before");
  }
  if (offered.sequence == accepted.sequence && sha256_hex(offered.text) != accepted.sha256) {
    throw DataError(what + " has sequence " + std::to_string(offered.sequence) +
                    ", which was accepted before with other contents");
  }
}

bool AcceptedReleases::accept(const SignedContent& offered) {
  // A channel not seen before gets a blank entry with sequence 0, which differs from the sequences
  // of 1 and up that open_signed_document lets through.
  Accepted& accepted = channels_[offered.channel];
  if (accepted.sequence == offered.sequence) {
    return false;
  }
  accepted = {offered.sequence, sha256_hex(offered.text)};
  return true;
}

void AcceptedReleases::save() const {
  nlohmann::ordered_json channels = nlohmann::ordered_json::object();
  for (const auto& [channel, accepted] : channels_) {
    channels[channel] = {{"sequence", accepted.sequence}, {"sha256", accepted.sha256}};
  }
  make_own_folder(path_.parent_path());
  replace_file(path_, format_json_document({{"channels", std::move(channels)}}, native_line_break()));
}

}  // namespace carrowind
