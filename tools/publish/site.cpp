/*
 * Adapts a plain list of objects to the step interface, working out the totals and shared key
 * prefix that a site expects.
 */
#include "site.hpp"

#include <algorithm>
#include <mutex>

namespace carrowind::publish {

void Site::put(std::vector<SiteObject> objects) {
  SiteStep step;
  // What the release's own objects share; live documents are replaced whatever is there.
  std::optional<std::string> common;
  for (const SiteObject& object : objects) {
    ++step.objects;
    step.bytes += object.size;
    if (object.live) {
      continue;
    }
    if (!common) {
      common = object.key;
    }
    // Shortens the prefix to what both keys share: "a/x1" and "a/x2" leave "a/x".
    const auto [differs, unused] = std::mismatch(common->begin(), common->end(), object.key.begin(), object.key.end());
    common->erase(differs, common->end());
  }
  step.prefix = common.value_or("");
  std::mutex mutex;
  bool given = false;
  step.next = [&]() -> std::vector<SiteObject> {
    // A site may call from several threads, and the list can be moved out only once.
    const std::lock_guard lock(mutex);
    if (given) {
      return {};
    }
    given = true;
    return std::move(objects);
  };
  put(step);
}

}  // namespace carrowind::publish
