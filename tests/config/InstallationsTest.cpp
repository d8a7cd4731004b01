// The installation request: mutually exclusive options and its observer list.
#include <gtest/gtest.h>

#include <functional>

#include "config/VekPropInstallations.h"

namespace {

// One table row: a trace name, a lambda that calls setters on a fresh object, and the expected
// GetInstallOption result.
struct OptionCase {
  const char* name;
  std::function<void(CVekPropInstallations&)> set;
  int16_t expected;
};

// Option codes: upgrade 1, downgrade 0, reinstall 2, and 2 when nothing is set. Turning upgrade on
// turns the others off. Switching downgrade or reinstall off leaves upgrade among those switched
// on, and upgrade wins, giving 1.
const OptionCase kOptionCases[] = {
    {"upgrade", [](CVekPropInstallations& p) { p.SetUpgradeOption(1); }, 1},
    {"downgrade", [](CVekPropInstallations& p) { p.SetDowngradeOption(1); }, 0},
    {"reinstall", [](CVekPropInstallations& p) { p.SetReinstallOption(1); }, 2},
    // 0 switches the two others on: downgrade then wins over reinstall.
    {"upgrade off", [](CVekPropInstallations& p) { p.SetUpgradeOption(0); }, 0},
    {"downgrade off", [](CVekPropInstallations& p) { p.SetDowngradeOption(0); }, 1},
    {"reinstall off", [](CVekPropInstallations& p) { p.SetReinstallOption(0); }, 1},
    {"last setter wins",
     [](CVekPropInstallations& p) {
       p.SetUpgradeOption(1);
       // Called after SetUpgradeOption(1), this yields 2, so each setter switching its option on
       // turns the previous one off.
       p.SetReinstallOption(1);
     },
     2},
    {"nothing set", [](CVekPropInstallations&) {}, 2},
};

TEST(Installations, OptionCases) {
  for (const OptionCase& c : kOptionCases) {
    SCOPED_TRACE(c.name);
    CVekPropInstallations p;
    c.set(p);
    // Every case starts from a default-constructed object, so no row depends on an earlier one.
    EXPECT_EQ(p.GetInstallOption(), c.expected);
  }
}

class CountingObserver : public CVekUpdateObserver {
 public:
  // Records the path and option of the latest call and counts all calls, so the test can tell
  // which observers ran and how often.
  void OnDoUpDowngrade(const std::string& manifestPath, const int16_t& option) override {
    last = manifestPath;
    lastOption = option;
    ++calls;
  }
  std::string last;
  int16_t lastOption = -1;
  int calls = 0;
};

TEST(Installations, ObserversAreKeptInOrderAndNotOwned) {
  CountingObserver first, second;
  {
    // The request lives on the heap so it can be deleted while the stack observers are still
    // alive; their counters are read after the delete.
    auto* request = new CVekPropInstallations;
    request->SetManifestPath("/m/Product.xmc");
    request->SetDowngradeOption(1);
    request->AddUpdateObserver(&first);
    request->AddUpdateObserver(&second);
    request->AddUpdateObserver(&first);  // a second registration is listed again
    ASSERT_EQ(request->GetUpdateObserver().size(), 3u);
    EXPECT_EQ(request->GetUpdateObserver()[0], &first);
    EXPECT_EQ(request->GetUpdateObserver()[1], &second);
    // The test dispatches itself, in list order. The option passed is 0 because downgrade was
    // switched on.
    for (CVekUpdateObserver* o : request->GetUpdateObserver())
      o->OnDoUpDowngrade(request->GetManifestPath(), request->GetInstallOption());
    delete request;  // must leave the observers alone
  }
  // `first` was registered twice, so it received two calls.
  EXPECT_EQ(first.calls, 2);
  EXPECT_EQ(second.calls, 1);
  EXPECT_EQ(first.last, "/m/Product.xmc");
  EXPECT_EQ(second.lastOption, 0);
}

TEST(Installations, CopySharesObserversAndKeepsRequest) {
  CountingObserver o;
  CVekPropInstallations a;
  a.SetManifestPath("/m/A.xmc");
  a.SetReinstallOption(1);
  a.AddUpdateObserver(&o);
  // The copy constructor carries over the manifest path, the reinstall option and the observer
  // pointer. The same address shows the observer is shared, not cloned.
  CVekPropInstallations b(a);
  EXPECT_EQ(b.GetManifestPath(), "/m/A.xmc");
  EXPECT_EQ(b.GetInstallOption(), 2);
  ASSERT_EQ(b.GetUpdateObserver().size(), 1u);
  EXPECT_EQ(b.GetUpdateObserver()[0], &o);
}

}  // namespace
