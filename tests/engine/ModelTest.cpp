// The manifest model: value semantics with shared pointed-to objects, the
// installer's full path and the functions that free a tree. The whole suite
// runs under AddressSanitizer, so a leak or a double free in the freeing
// functions fails the test that triggers it.
#include <gtest/gtest.h>

#include "engine/VekComponent.h"
#include "engine/VekInstaller.h"
#include "engine/VekPart.h"
#include "engine/VekProductUpdate.h"
#include "engine/VekUpdateManifest.h"
#include "engine/VekUpdateManifestOwner.h"
#include "engine/VekUpdater.h"

namespace {

// GetFullPath adds "/" only when Path is non-empty and does not already end in one, so "" gives
// the bare file name and "/" gives "/a.exe".
TEST(Installer, FullPathJoinsPathAndFileNameWithOneSeparator) {
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/var/cache/vek/Core/", "/var/cache/vek/Core/a.exe"},
      {"/var/cache/vek/Core", "/var/cache/vek/Core/a.exe"},
      {"", "a.exe"},
      {"/", "/a.exe"},
      {"relative", "relative/a.exe"},
  };
  for (const Case& c : cases) {
    CVekInstaller installer;
    installer.SetFilename("a.exe");
    installer.SetPath(c.path);
    EXPECT_EQ(installer.GetFullPath(), c.expected) << "path '" << c.path << "'";
  }
}

// A new object has no parent, zero sizes, Execute false and empty strings and arrays; the
// manifest's product starts the same way.
TEST(Model, NewObjectsAreEmpty) {
  const CVekInstaller installer;
  EXPECT_EQ(installer.GetParentComponent(), nullptr);
  EXPECT_EQ(installer.GetInstallerSize(), 0);
  EXPECT_EQ(installer.GetInstallationSize(), 0);
  EXPECT_FALSE(installer.GetExecute());
  EXPECT_TRUE(installer.GetParts().empty());
  EXPECT_TRUE(installer.GetPrerequirements().GetComponents().empty());
  EXPECT_TRUE(installer.GetChecksum().empty());
  const CVekComponent component;
  EXPECT_EQ(component.GetParentComponent(), nullptr);
  EXPECT_TRUE(component.GetInstallers().empty() && component.GetAdditionalComponents().empty());
  const CVekUpdateManifest manifest;
  EXPECT_TRUE(manifest.GetFilename().empty());
  EXPECT_TRUE(manifest.GetProduct().GetName().empty());
  EXPECT_TRUE(manifest.GetProduct().GetComponents().empty());
}

// A copy takes the scalar fields and the pointer values, so the parent, the parts and the
// prerequisites are the same objects as in the original.
TEST(Model, CopiesShareThePointedToObjects) {
  CVekComponent parent;
  CVekPart part;
  CVekInstaller prerequisite;
  CVekInstaller installer;
  installer.SetFilename("setup.exe");
  installer.SetInstallerSize(12);
  installer.SetExecute(true);
  installer.SetChecksum("NO");
  installer.SetParentComponent(&parent);
  installer.GetParts().push_back(&part);
  installer.GetPrerequirements().GetComponents().push_back(&prerequisite);

  const CVekInstaller copy(installer);
  EXPECT_EQ(copy.GetFilename(), "setup.exe");
  EXPECT_EQ(copy.GetInstallerSize(), 12);
  EXPECT_TRUE(copy.GetExecute());
  EXPECT_EQ(copy.GetChecksum(), "NO");
  EXPECT_EQ(copy.GetParentComponent(), &parent);
  ASSERT_EQ(copy.GetParts().size(), 1u);
  EXPECT_EQ(copy.GetParts()[0], &part);
  ASSERT_EQ(copy.GetPrerequirements().GetComponents().size(), 1u);
  EXPECT_EQ(copy.GetPrerequirements().GetComponents()[0], &prerequisite);

  // The arrays themselves are copies: growing one leaves the other alone.
  installer.GetParts().push_back(nullptr);
  EXPECT_EQ(copy.GetParts().size(), 1u);

  CVekComponent component;
  component.SetName("Core");
  component.GetInstallers().push_back(&installer);
  CVekProduct product;
  product.SetName("Studio");
  product.GetComponents().push_back(&component);
  CVekUpdateManifest manifest;
  // SetProduct stores the product; its component array still holds the address of the local
  // component.
  manifest.SetProduct(product);
  manifest.SetFilename("/m/studio.xmc");

  CVekUpdateManifest assigned;
  // Copy assignment keeps the same component pointer, and through it the same installer.
  assigned = manifest;
  EXPECT_EQ(assigned.GetFilename(), "/m/studio.xmc");
  EXPECT_EQ(assigned.GetProduct().GetName(), "Studio");
  ASSERT_EQ(assigned.GetProduct().GetComponents().size(), 1u);
  EXPECT_EQ(assigned.GetProduct().GetComponents()[0], &component);
  EXPECT_EQ(assigned.GetProduct().GetComponents()[0]->GetInstallers()[0], &installer);

  CVekProductUpdate update;
  update.arrDownload.push_back(&installer);
  update.arrAffected.push_back(&prerequisite);
  update.pManifest = &manifest;
  // The copy of an update has equal download and affected arrays and the same manifest pointer.
  const CVekProductUpdate update_copy = update;
  EXPECT_EQ(update_copy.arrDownload, update.arrDownload);
  EXPECT_EQ(update_copy.arrAffected, update.arrAffected);
  EXPECT_EQ(update_copy.pManifest, &manifest);
}

// All objects here are locals, so nothing is freed: the arrays only hold addresses.
TEST(Model, SelfAssignmentLeavesObjectsUnchanged) {
  CVekPart part;
  CVekInstaller prerequisite;
  CVekInstaller installer;
  installer.SetGuid("{X}\\1.0.0.0");
  installer.SetInstallationOptions("/qn");
  installer.GetParts().push_back(&part);
  installer.GetPrerequirements().GetComponents().push_back(&prerequisite);
  CVekInstaller& alias = installer;
  // Assigning through a reference makes source and target the same object; the fields and pointer
  // arrays must come out unchanged.
  installer = alias;
  EXPECT_EQ(installer.GetGuid(), "{X}\\1.0.0.0");
  EXPECT_EQ(installer.GetInstallationOptions(), "/qn");
  EXPECT_EQ(installer.GetParts(), CVekPartArray{&part});
  EXPECT_EQ(installer.GetPrerequirements().GetComponents(), CVekInstallerArray{&prerequisite});

  CVekComponent child;
  CVekComponent component;
  component.SetVersion("1.2.3.4");
  component.GetAdditionalComponents().push_back(&child);
  CVekComponent& component_alias = component;
  component = component_alias;
  EXPECT_EQ(component.GetVersion(), "1.2.3.4");
  EXPECT_EQ(component.GetAdditionalComponents(), CVekComponentArray{&child});

  CVekUpdateManifest manifest;
  manifest.SetFilename("a.xmc");
  manifest.GetProduct().GetComponents().push_back(&component);
  CVekUpdateManifest& manifest_alias = manifest;
  manifest = manifest_alias;
  EXPECT_EQ(manifest.GetFilename(), "a.xmc");
  EXPECT_EQ(manifest.GetProduct().GetComponents(), CVekComponentArray{&component});
}

// An installer with two parts whose prerequisite has a prerequisite of its
// own (with a part): FreeMemInstallers must free all six objects exactly once.
TEST(FreeMem, InstallersFreeAChainOfPrerequisitesOnce) {
  // Six objects in all: the installer, its two parts, middle, innermost and innermost's part.
  auto* innermost = new CVekInstaller();
  innermost->GetParts().push_back(new CVekPart());
  auto* middle = new CVekInstaller();
  middle->GetPrerequirements().GetComponents().push_back(innermost);
  auto* installer = new CVekInstaller();
  installer->GetParts().push_back(new CVekPart());
  installer->GetParts().push_back(new CVekPart());
  installer->GetPrerequirements().GetComponents().push_back(middle);
  // One call on the outer installer must also reach middle and innermost through the prerequisite
  // arrays; nothing else in the test deletes them.
  CVekUpdater::FreeMemInstallers(installer);

  // Each freeing function is called with null and must return without doing anything.
  CVekUpdater::FreeMemInstallers(nullptr);
  CVekUpdater::FreeMemParts(nullptr);
  CVekUpdater::FreeMemComponents(nullptr);
}

// Three components, each with an installer, a part, a prerequisite and that prerequisite's own
// prerequisite: 3 + 3 × 4 = 15 objects freed by one call.
TEST(FreeMem, ComponentsFreeTheWholeTree) {
  auto* root = new CVekComponent();
  auto* child = new CVekComponent();
  auto* grandchild = new CVekComponent();
  // Parent pointers only point upward; FreeMemComponents(root) must reach child and grandchild
  // through the additional-component arrays.
  child->SetParentComponent(root);
  grandchild->SetParentComponent(child);
  root->GetAdditionalComponents().push_back(child);
  child->GetAdditionalComponents().push_back(grandchild);
  for (CVekComponent* c : {root, child, grandchild}) {
    auto* installer = new CVekInstaller();
    installer->SetParentComponent(c);
    installer->GetParts().push_back(new CVekPart());
    auto* pre = new CVekInstaller();
    pre->GetPrerequirements().GetComponents().push_back(new CVekInstaller());
    installer->GetPrerequirements().GetComponents().push_back(pre);
    c->GetInstallers().push_back(installer);
  }
  // Copies never own: this one outlives the freed tree, and destroying it
  // must not touch the objects it still points to.
  const CVekComponent copy(*root);
  EXPECT_EQ(copy.GetAdditionalComponents()[0], child);
  // After this call, copy holds dangling addresses until the end of the scope and must be
  // destroyed without using them.
  CVekUpdater::FreeMemComponents(root);
}

TEST(FreeMem, ClearUpdateManifestsDeletesManifestsAndSkipsNulls) {
  // The nulls between the manifests check that null entries are skipped.
  CVekManifestArray manifests{new CVekUpdateManifest(), nullptr, new CVekUpdateManifest(), nullptr};
  manifests[0]->SetFilename("a.xmc");
  CVekUpdater::ClearUpdateManifests(manifests);
  // The array is not emptied; its entries now dangle and are dropped here.
  EXPECT_EQ(manifests.size(), 4u);
}

TEST(ManifestOwner, FreesItsTreeAndMovesOwnership) {
  // Each fill builds five objects: a component, its child, the child's installer, that installer's
  // part and its prerequisite.
  auto fill = [](CVekUpdateManifest& manifest) {
    auto* component = new CVekComponent();
    auto* child = new CVekComponent();
    child->SetParentComponent(component);
    component->GetAdditionalComponents().push_back(child);
    auto* installer = new CVekInstaller();
    installer->GetParts().push_back(new CVekPart());
    installer->GetPrerequirements().GetComponents().push_back(new CVekInstaller());
    child->GetInstallers().push_back(installer);
    manifest.GetProduct().GetComponents().push_back(component);
    manifest.SetFilename("m.xmc");
  };

  { CVekUpdateManifestOwner owner; fill(owner.Get()); }

  CVekUpdateManifestOwner first;
  fill(first.Get());
  // Move construction leaves first with an empty product, so destroying first frees nothing that
  // second now owns.
  CVekUpdateManifestOwner second(std::move(first));
  EXPECT_TRUE(first.Get().GetProduct().GetComponents().empty());
  ASSERT_EQ(second.Get().GetProduct().GetComponents().size(), 1u);

  CVekUpdateManifestOwner third;
  fill(third.Get());
  third = std::move(second);  // frees third's own tree, takes second's
  EXPECT_EQ(third.Get().GetProduct().GetComponents().size(), 1u);

  // Free empties the product and clears the file name, as the next two checks show.
  third.Free();
  EXPECT_TRUE(third.Get().GetProduct().GetComponents().empty());
  EXPECT_TRUE(third.Get().GetFilename().empty());
  third.Free();  // freeing an empty owner again is harmless
}

}  // namespace
