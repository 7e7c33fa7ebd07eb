// The skill bundle operations: a folder's files in, its manifest,
// fingerprint, signature file or check out. The caller has walked the
// folder; nothing here touches the file system.
#include "vyr_api/api.hpp"
#include "vyr_core/arena.hpp"
#include "vyr_skill/bundle.hpp"

namespace vyr_api {

namespace {

namespace bundle = vyr_skill::bundle;

// Wraps a message from the bundle layer as bad input with no place in the input.
Error value_error(std::string message) { return Error{std::move(message)}; }

// Takes the files by value, so each path is moved into its entry rather than copied; only the
// bundle layer's error is converted here. for_check is set only by check, the path shared by
// verify_bundle and bundle_report.
ApiResult<std::string> manifest_of(std::vector<BundleFile> files, bool for_check = false) {
  std::vector<bundle::Entry> entries;
  entries.reserve(files.size());
  for (BundleFile& f : files) {
    bundle::Entry e;
    e.path = std::move(f.path);
    // A link's bytes are its target text, so only the kind tells a link from a file.
    e.kind = f.link ? bundle::EntryKind::Link : bundle::EntryKind::File;
    // Copies the optional view, not the bytes: the caller keeps owning whatever it points at.
    e.bytes = f.bytes;
    e.size = f.size;
    e.digest = f.sha256;
    entries.push_back(std::move(e));
  }
  auto manifest = bundle::build_manifest(std::move(entries), for_check);
  if (!manifest) return vyr_core::unexpected(value_error(std::move(manifest).error()));
  return std::move(manifest).value();
}

ApiResult<bundle::Report> check(std::vector<BundleFile> files, std::string_view signature_file,
                                std::optional<std::string_view> public_key_b64) {
  auto manifest = manifest_of(std::move(files), true);
  // Manifest errors are already Errors and pass through unchanged; only bundle::check's string
  // error is wrapped below.
  if (!manifest) return vyr_core::unexpected(std::move(manifest).error());
  auto report = bundle::check(*manifest, signature_file, public_key_b64);
  if (!report) return vyr_core::unexpected(value_error(std::move(report).error()));
  return std::move(report).value();
}

}  // namespace

ApiResult<std::string> bundle_manifest(std::vector<BundleFile> files) {
  vyr_core::ArenaScope arena;
  // Returns the manifest text itself; hash_bundle and sign_bundle build the same manifest and go
  // on from it.
  return manifest_of(std::move(files));
}

ApiResult<std::string> hash_bundle(std::vector<BundleFile> files) {
  vyr_core::ArenaScope arena;
  auto manifest = manifest_of(std::move(files));
  if (!manifest) return vyr_core::unexpected(std::move(manifest).error());
  return bundle::fingerprint(*manifest);
}

ApiResult<std::string> sign_bundle(std::vector<BundleFile> files, std::string_view private_key_b64,
                                   std::string_view comment) {
  vyr_core::ArenaScope arena;
  auto manifest = manifest_of(std::move(files));
  if (!manifest) return vyr_core::unexpected(std::move(manifest).error());
  auto signature = bundle::sign(*manifest, private_key_b64, comment);
  if (!signature) return vyr_core::unexpected(value_error(std::move(signature).error()));
  return std::move(signature).value();
}

ApiResult<bool> verify_bundle(std::vector<BundleFile> files, std::string_view signature_file,
                              std::string_view public_key_b64) {
  vyr_core::ArenaScope arena;
  auto report = check(std::move(files), signature_file, public_key_b64);
  if (!report) return vyr_core::unexpected(std::move(report).error());
  // Only the verdict leaves; bundle_report writes the whole report from the same check.
  return report->valid;
}

ApiResult<std::string> bundle_report(std::vector<BundleFile> files, std::string_view signature_file,
                                     std::optional<std::string_view> public_key_b64) {
  vyr_core::ArenaScope arena;
  auto report = check(std::move(files), signature_file, public_key_b64);
  if (!report) return vyr_core::unexpected(std::move(report).error());
  return bundle::report_json(*report);
}

ApiResult<std::vector<bool>> bundle_excluded(const std::vector<std::string_view>& paths, std::string_view ignore_text) {
  vyr_core::ArenaScope arena;
  // Needs no manifest: only the paths and the ignore text are matched, so no bytes or digests are
  // involved.
  auto result = bundle::excluded(paths, ignore_text);
  if (!result) return vyr_core::unexpected(value_error(std::move(result).error()));
  return std::move(result).value();
}

}  // namespace vyr_api
