// Publishing into a bucket of a real S3 server (Ceph's RADOS Gateway, started by
// tests/support/with-object-store), and a launcher installing from it as from a CDN's origin.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "base/paths.hpp"
#include "files/sha256.hpp"
#include "signing/signed_document.hpp"
#include "settings/config.hpp"
#include "update/patcher.hpp"
#include "bucket.hpp"
#include "bucket_site.hpp"
#include "publish.hpp"
#include "support/dropping_proxy.hpp"
#include "support/object_store.hpp"
#include "support/publisher_key.hpp"
#include "support/random_bytes.hpp"
#include "support/temp_dir.hpp"

namespace carrowind::publish {
namespace {

using carrowind::testing::ObjectStore;
using carrowind::testing::read_text;
using carrowind::testing::TempDir;
using carrowind::testing::write_text;

using Files = std::map<std::string, std::string>;

// Retries without the waits a person's publish takes, so that a test of failures stays short.
BucketPublishing quick() {
  BucketPublishing options;
  options.first_wait = std::chrono::milliseconds(10);
  return options;
}

class BucketPublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = ObjectStore::from_environment();
    if (!store) {
      GTEST_SKIP() << "no S3 server here: the test runs under tests/support/with-object-store";
    }
    static int made = 0;
    bucket_name = "games-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
    store->create_public_bucket(http, bucket_name);
  }

  // The bucket as the publisher reaches it, at `endpoint` (the server's own unless a proxy's).
  Bucket bucket(const std::string& prefix = "carrowind", std::string endpoint = {}) {
    const auto variables = store->variables(store->owner);
    BucketAccess access = bucket_access(bucket_name, [&](const char* name) { return variables(name); });
    if (!endpoint.empty()) {
      access.endpoint = std::move(endpoint);
    }
    return Bucket({bucket_name, prefix}, access, http);
  }

  std::string site_url() const { return store->endpoint + "/" + bucket_name + "/carrowind"; }
  std::string root_url() const { return site_url() + "/game/latest/manifest.json"; }

  // Publishes `files` as `version` for this platform into the bucket's folder "carrowind".
  // `adjust` sets anything else of the release (its platform, signing, staging).
  SiteTotals publish(const std::string& version, const Files& files, BucketPublishing options = quick(),
                     const std::string& endpoint = {}, const std::function<void(GameRelease&)>& adjust = {}) {
    TempDir build;
    for (const auto& [path, content] : files) {
      write_text(build.path() / path, content);
    }
    GameRelease release;
    release.build_dir = build.path();
    release.platform = platform_key();
    release.release_version = version;
    release.site_url = site_url();
    if (adjust) {
      adjust(release);
    }
    Bucket target = bucket("carrowind", endpoint);
    UploadProgress progress(nullptr, false);
    BucketSite site(target, progress, options);
    publish_game(release, site);
    return site.totals();
  }

  std::optional<ObjectStore> store;
  HttpClient http;
  std::string bucket_name;
};

Files installed(const std::filesystem::path& folder, const Files& expected) {
  Files found;
  for (const auto& [path, unused] : expected) {
    std::error_code missing;
    found[path] = std::filesystem::exists(folder / path, missing) ? read_text(folder / path) : "(missing)";
  }
  return found;
}

// Files of the bucket are uploaded first, the platform manifest next, the root last: stopped at
// any of them, the publish leaves players installing the live release whole, and run again it
// finishes the job. A launcher installs and updates from the bucket as from any host, a large
// file in blocks fetched one range a request (object stores answer several ranges with one).
TEST_F(BucketPublishTest, StoppedAnywhereItLeavesThePreviousReleaseAndRunAgainItFinishes) {
  const std::string pack = testing::random_bytes(1 << 20, 7);
  const Files first = {{"Paks/a.pak", pack}, {"Paks/b.pak", "b 1"}, {"readme.txt", "1"}};
  publish("1.0", first);
  TempDir player;
  Patcher patcher(player.path(), http);
  patcher.update_from_distribution(root_url(), platform_key());
  EXPECT_EQ(installed(player.path(), first), first);

  std::string changed_pack = pack;
  changed_pack.replace(400000, 5000, testing::random_bytes(5000, 8));
  const Files second = {{"Paks/a.pak", changed_pack}, {"Paks/b.pak", "b 2"}, {"Paks/c.pak", "c"}, {"readme.txt", "2"}};
  const std::string release = "game/releases/2.0/" + platform_key() + "/";
  const std::pair<const char*, std::string> stops[] = {
      {"at a file", release + "files/Paks/b.pak"},
      {"at the platform manifest", release + "manifest.json"},
      {"at the root manifest", "game/latest/manifest.json"},
  };
  for (const auto& [name, key] : stops) {
    SCOPED_TRACE(name);
    store->allow_reads(http, bucket_name, ObjectStore::denied_put(bucket_name, "carrowind/" + key));
    try {
      publish("2.0", second);
      ADD_FAILURE() << "published";
    } catch (const BucketError& error) {
      EXPECT_EQ(error.code, "AccessDenied");
      EXPECT_NE(std::string(error.what()).find("s3://" + bucket_name + "/carrowind/" + key), std::string::npos)
          << error.what();
    }
    TempDir newcomer;
    Patcher fresh(newcomer.path(), http);
    EXPECT_EQ(fresh.update_from_distribution(root_url(), platform_key()).release_version, "1.0");
    EXPECT_EQ(installed(newcomer.path(), first), first);
  }

  store->allow_reads(http, bucket_name, "");
  publish("2.0", second);
  std::vector<std::string> lines;
  const UpdateResult result = patcher.update_from_distribution(root_url(), platform_key(), {},
                                                               [&](const std::string& line) { lines.push_back(line); });
  EXPECT_EQ(result.release_version, "2.0");
  EXPECT_EQ(installed(player.path(), second), second);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("Fetched Paks/a.pak in blocks");
  })) << ::testing::PrintToString(lines);
}

// What a bucket holds already is not sent again: an unchanged object is left, one whose bytes the
// live release has is copied inside the bucket. Objects carry what a CDN needs.
TEST_F(BucketPublishTest, SendsOnlyWhatChangedWithTheHeadersACdnNeeds) {
  Files files;
  for (int i = 0; i < 20; ++i) {
    files["Paks/pack-" + std::to_string(i) + ".pak"] = testing::random_bytes(100 << 10, static_cast<unsigned>(i));
  }
  const SiteTotals first = publish("1.0", files);
  // The files with their block indexes, those indexes' digests, the platform manifest and the root.
  EXPECT_EQ(first.uploaded, 43);
  EXPECT_EQ(first.copied, 0);

  files["Paks/pack-3.pak"] = testing::random_bytes(100 << 10, 99);
  const SiteTotals next = publish("1.1", files);
  // The changed file with its index, the indexes' digests, the two manifests and the platform
  // manifest's delta from the live one; the other files and their indexes are copied.
  EXPECT_EQ(next.uploaded, 6);
  EXPECT_EQ(next.copied, 38);
  // A few KiB beside the file.
  EXPECT_GE(next.bytes_uploaded, 100 << 10);
  EXPECT_LT(next.bytes_uploaded, (100 << 10) + (16 << 10));

  const SiteTotals again = publish("1.1", files);
  EXPECT_EQ(again.unchanged, 42);
  EXPECT_EQ(again.uploaded, 1);  // the root, signed anew each time

  const auto head = [&](const std::string& key) {
    HttpRequest request;
    request.method = "HEAD";
    return http.send(site_url() + "/" + key, request, std::chrono::seconds(30), 0).head;
  };
  const std::string release = "game/releases/1.1/" + platform_key() + "/";
  const std::tuple<const char*, std::string, const char*, const char*> objects[] = {
      {"a file", release + "files/Paks/pack-0.pak", "public, max-age=31536000, immutable", "application/octet-stream"},
      {"a copied file", release + "files/Paks/pack-1.pak", "public, max-age=31536000, immutable",
       "application/octet-stream"},
      {"the platform manifest", release + "manifest.json", "public, max-age=31536000, immutable", "application/json"},
      {"the root manifest", "game/latest/manifest.json", "no-cache", "application/json"},
  };
  for (const auto& [name, key, cache_control, content_type] : objects) {
    SCOPED_TRACE(name);
    const HttpResponseHead answer = head(key);
    EXPECT_EQ(answer.header("cache-control"), cache_control);
    EXPECT_EQ(answer.header("content-type"), content_type);
  }

  // The launcher's own builds likewise, the manifest last.
  TempDir builds;
  write_text(builds.path() / "carrowind-launcher-1.0.0-linux-x64.tar", "build");
  LauncherRelease launcher;
  launcher.version = "1.0.0";
  launcher.site_url = site_url();
  launcher.builds = {{builds.path() / "carrowind-launcher-1.0.0-linux-x64.tar", "linux", "x64"}};
  Bucket target = bucket();
  UploadProgress progress(nullptr, false);
  BucketSite site(target, progress, quick());
  publish_launcher(launcher, site);
  EXPECT_EQ(head("launcher/latest/launcher-manifest.json").header("cache-control"), "no-cache");
  EXPECT_EQ(head("launcher/releases/1.0.0/carrowind-launcher-1.0.0-linux-x64.tar").header("cache-control"),
            "public, max-age=31536000, immutable");
}

// A large file goes in parts, several at once. A part that fails on the way is sent again; one
// that fails every time ends the upload, which is aborted, so that no part stays stored.
TEST_F(BucketPublishTest, APartThatFailsIsSentAgainAndAnUploadThatFailsIsAborted) {
  testing::DroppingProxy proxy(std::stoi(store->endpoint.substr(store->endpoint.rfind(':') + 1)));
  const std::string through_proxy = "http://127.0.0.1:" + std::to_string(proxy.port());
  BucketPublishing parts = quick();
  parts.multipart_from = parts.part_size = 5 << 20;  // the smallest part a service takes

  // Twice: libcurl itself sends a request again once when a connection it reused turns out closed.
  const std::string large = testing::random_bytes(12 << 20, 1);
  proxy.drop("partNumber=2&", 2);
  publish("1.0", {{"Paks/large.pak", large}}, parts, through_proxy);
  EXPECT_EQ(proxy.dropped(), 2);
  EXPECT_EQ(sha256_hex(http.get(site_url() + "/game/releases/1.0/" + platform_key() + "/files/Paks/large.pak",
                                std::chrono::seconds(30), 16 << 20)),
            sha256_hex(large));

  proxy.drop("partNumber=2&", -1);
  EXPECT_THROW(publish("1.1", {{"Paks/large.pak", testing::random_bytes(12 << 20, 2)}}, parts, through_proxy),
               HttpTransportError);
  EXPECT_GE(proxy.dropped(), 2 + parts.attempts);
  EXPECT_TRUE(bucket("").unfinished_uploads("").empty());
}

// The live root is read from the bucket: a release that would drop a platform is refused, platforms
// are staged one by one, the sequence rises above the live one; signed, and checked at the public
// URL by the publisher's own check.
TEST_F(BucketPublishTest, StagedSignedAndVerifiedAsInAFolder) {
  TempDir keys;
  const testing::PublisherKey key(keys.path());
  const auto as = [&](const std::string& platform, bool stage) {
    return [&, platform, stage](GameRelease& release) {
      release.platform = platform;
      release.stage = stage;
      release.signing.keys = {key.private_key_file};
    };
  };
  publish("1.0", {{"game.bin", "1"}}, quick(), {}, as("linux", false));
  try {
    publish("2.0", {{"game.exe", "2"}}, quick(), {}, as("windows", false));
    ADD_FAILURE() << "published";
  } catch (const DataError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Release 2.0 has no linux build, which the live release offers: publish each platform of a release "
              "with --stage, and the last one without");
  }
  publish("2.0", {{"game.exe", "2"}}, quick(), {}, as("windows", true));
  publish("2.0", {{"game.bin", "2"}}, quick(), {}, as("linux", false));

  const ReleaseTrust trust = release_trust("prod", key.public_key);
  for (const char* platform : {"linux", "windows"}) {
    SCOPED_TRACE(platform);
    const VerifyReport report = verify_distribution(root_url(), platform, http, trust);
    EXPECT_TRUE(report.problems.empty()) << ::testing::PrintToString(report.problems);
    EXPECT_EQ(report.files, 1);
    EXPECT_TRUE(report.signed_release.has_value());
  }
  const auto sequence = [&] {
    return signed_content_of(nlohmann::ordered_json::parse(http.get(root_url(), std::chrono::seconds(30), 1 << 20)))
        ->at("sequence")
        .get<std::int64_t>();
  };
  const std::int64_t before = sequence();
  Bucket target = bucket();
  UploadProgress progress(nullptr, false);
  BucketSite site(target, progress, quick());
  const std::int64_t signed_again = sign_document(site, "game/latest/manifest.json", {{key.private_key_file}}, "root");
  EXPECT_GT(signed_again, before);
  EXPECT_EQ(sequence(), signed_again);
}

struct Outcome {
  int status = -1;
  std::string output;
};

// carrowind-publish run with `environment` before it, its output and errors together.
Outcome run_publisher(const std::string& environment, const std::string& arguments) {
  const std::string command = environment + " '" + std::string(CARROWIND_PUBLISH) + "' " + arguments + " 2>&1";
  Outcome outcome;
  FILE* pipe = ::popen(command.c_str(), "r");
  std::array<char, 4096> buffer{};
  while (const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
    outcome.output.append(buffer.data(), read);
  }
  const int status = ::pclose(pipe);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// Each refusal of the service ends the publish with one line: the service's own code, the bucket
// and key, and neither a secret nor a signed URL.
TEST_F(BucketPublishTest, EachRefusalIsOneLineWithTheServicesCodeAndNoSecret) {
  TempDir build;
  write_text(build.path() / "readme.txt", "1");
  const std::string arguments = "game --platform linux --build '" + build.path().string() +
                                "' --release 1.0 --site-url https://cdn.example/games --site s3://";
  const auto environment = [&](const testing::ObjectStoreUser& user, const std::string& endpoint) {
    return "env AWS_ENDPOINT_URL=" + endpoint + " AWS_ACCESS_KEY_ID=" + user.key_id +
           " AWS_SECRET_ACCESS_KEY=" + user.secret;
  };
  const testing::ObjectStoreUser wrong_secret{store->owner.key_id, store->owner.secret + "0"};
  // libfaketime moves the publisher's clock; a sanitized build wants its runtime loaded first.
  const std::string skewed = "ASAN_OPTIONS=verify_asan_link_order=0 faketime -f +20m";
  struct Refusal {
    const char* name;
    std::string environment;
    std::string bucket;
    std::string line;
  };
  const Refusal refusals[] = {
      {"a wrong secret", environment(wrong_secret, store->endpoint), bucket_name, "SignatureDoesNotMatch"},
      {"a bucket that is not there", environment(store->owner, store->endpoint), "no-such-bucket", "NoSuchBucket"},
      {"another user's bucket", environment(store->other, store->endpoint), bucket_name, "AccessDenied"},
      {"a clock 20 minutes ahead", skewed + " " + environment(store->owner, store->endpoint), bucket_name,
       "RequestTimeTooSkewed"},
      {"plain HTTP across a network", environment(store->owner, "http://192.0.2.1:7480"), bucket_name,
       "A plain http:// endpoint is taken only on this machine"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    const Outcome outcome = run_publisher(refusal.environment, arguments + refusal.bucket);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(std::count(outcome.output.begin(), outcome.output.end(), '\n'), 1) << outcome.output;
    EXPECT_NE(outcome.output.find(refusal.line), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find(store->owner.secret), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find(store->other.secret), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find("X-Amz-"), std::string::npos) << outcome.output;
  }
  // The service's own code for a refusal, with the bucket and key of the request refused.
  const Outcome denied = run_publisher(environment(store->other, store->endpoint), arguments + bucket_name);
  EXPECT_NE(denied.output.find("(GET s3://" + bucket_name + "/game/latest/manifest.json)"), std::string::npos)
      << denied.output;
}

}  // namespace
}  // namespace carrowind::publish
